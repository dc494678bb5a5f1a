// The application shell: the process-wide state, start-up, the event loop and
// the two ways the program ends.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include <string>

#include "app/window_description.hpp"
#include "clock/text.hpp"
#include "platform/platform.hpp"

namespace nubeko {

class MainWindow;

using EndRoutine = void (*)();

// The program's own initialisation and end routine (both empty in this program).
struct ProgramRoutines {
    void (*initialise)();
    EndRoutine end;
};
ProgramRoutines program_routines();

// The folder that holds a program file: its path up to, not including, the
// last separator ('/', and '\\' in a path that does not start with '/'); a root
// keeps its separator. Empty when the path has no separator.
std::string program_folder(std::string_view program_file);

// The process's shell state; texts are made with its memory and run out of it
// through its fatal-error stop.
class Shell final : public TextAllocator {
public:
    // A null memory source means std::malloc.
    explicit Shell(Platform& platform, MemorySource memory = nullptr);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell();

    Platform& platform() const { return platform_; }
    void* obtain(std::size_t bytes) override { return memory_(bytes); }
    [[noreturn]] void out_of_memory(std::string_view message) override { fatal_error_stop(message); }

    // The start routine: start-up sequence, then the event loop; returns 0.
    int start(const WindowDescription& description, const ProgramRoutines& routines);
    // After the start routine has returned; yields the exit status, 0.
    int orderly_stop();
    [[noreturn]] void fatal_error_stop(std::string_view message);

    // A routine already in the list is not added again.
    void register_end_routine(EndRoutine routine);

    // From the fatal-error stop's box on: the stop ends the program itself
    // once the user has dismissed the box, and no close request is carried out.
    bool stopping_on_fatal_error() const { return fatal_stop_; }

    // While raised, no event reaches a handler.
    bool events_suppressed() const { return suppression_ > 0; }
    void suppress_events() { ++suppression_; }
    void allow_events() { --suppression_; }

    void window_created() { ++live_windows_; }
    void window_destroyed();

    MainWindow* main_window() const { return main_window_.get(); }

private:
    void run_event_loop();
    void release_services();

    Platform& platform_;
    MemorySource memory_;
    bool component_system_up_ = false;
    int live_windows_ = 0;
    bool loop_running_ = false;
    bool fatal_stop_ = false;
    std::vector<EndRoutine> end_routines_;
    int suppression_ = 0;
    std::unique_ptr<MainWindow> main_window_;
};

}  // namespace nubeko
