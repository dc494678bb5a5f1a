#include "app/shell.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/main_window.hpp"

namespace nubeko {
namespace {

void program_initialisation() {}
void program_end() {}

void* allocate_with_malloc(std::size_t bytes) { return std::malloc(bytes); }

}  // namespace

ProgramRoutines program_routines() { return {program_initialisation, program_end}; }

std::string program_folder(std::string_view program_file) {
    const std::string_view separators = program_file.starts_with('/') ? "/" : "/\\";
    const std::size_t last = program_file.find_last_of(separators);
    if (last == std::string_view::npos) return {};
    std::string_view folder = program_file.substr(0, last);
    if (folder.empty() || folder.ends_with(':')) folder = program_file.substr(0, last + 1);  // "/", "C:\\"
    return std::string(folder);
}

Shell::Shell(Platform& platform, MemorySource memory)
    : platform_(platform), memory_(memory != nullptr ? memory : allocate_with_malloc) {}

Shell::~Shell() { main_window_.reset(); }

int Shell::start(const WindowDescription& description, const ProgramRoutines& routines) {
    platform_.initialise_component_system();
    component_system_up_ = true;
    platform_.set_working_directory(program_folder(platform_.program_file()));
    if (!readable(description)) fatal_error_stop("载入窗口模板数据段出错!");

    platform_.reset_floating_point();
    routines.initialise();
    register_end_routine(routines.end);

    main_window_ = MainWindow::load(*this, description);
    if (!main_window_) fatal_error_stop("载入启动窗口失败");

    run_event_loop();
    return 0;
}

void Shell::run_event_loop() {
    if (live_windows_ == 0) return;
    loop_running_ = true;
    platform_.run_event_loop();
    loop_running_ = false;
}

void Shell::window_destroyed() {
    --live_windows_;
    if (live_windows_ == 0 && loop_running_) platform_.post_quit(0);
}

void Shell::register_end_routine(EndRoutine routine) {
    if (std::find(end_routines_.begin(), end_routines_.end(), routine) == end_routines_.end())
        end_routines_.push_back(routine);
}

int Shell::orderly_stop() {
    ++suppression_;
    // A quit request from outside the program ends the loop with the window
    // still up. The window and its units go first, as in the fatal-error stop:
    // the web view before the end routines and the component system.
    if (main_window_) main_window_->destroy();
    for (const EndRoutine routine : end_routines_) routine();
    end_routines_.clear();
    release_services();
    return 0;
}

void Shell::fatal_error_stop(std::string_view message) {
    ++suppression_;
    fatal_stop_ = true;
    // Built without the heap: this stop also reports that memory ran out. A
    // message longer than the report holds is cut before the first character
    // that does not fit whole, so that the box gets UTF-8 and the line break.
    constexpr std::string_view head = "运行时出错!\r\n\r\n错误信息：";
    constexpr std::string_view line_break = "\r\n";
    char report[512];
    const std::size_t room = sizeof report - 1 - head.size() - line_break.size();
    if (message.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
        message = message.substr(0, cut);
    }
    const int length = std::snprintf(report, sizeof report, "%s%.*s%s", head.data(), static_cast<int>(message.size()),
                                     message.data(), line_break.data());
    platform_.show_error_box("错误", {report, static_cast<std::size_t>(std::max(length, 0))});
    end_routines_.clear();
    // As in the orderly stop, the window and its units go before the services
    // they were made with: the web view before the component system.
    if (main_window_) main_window_->destroy();
    release_services();
    platform_.end_process(-1);
    std::abort();  // end_process does not return
}

void Shell::release_services() {
    if (!component_system_up_) return;
    component_system_up_ = false;
    platform_.shutdown_component_system();
}

int run_program(Platform& platform, MemorySource memory) {
    Shell shell(platform, memory);
    shell.start(built_in_window_description(), program_routines());
    return shell.orderly_stop();
}

}  // namespace nubeko
