// Starting again in place: the start as the kernel keeps it, and the exec that repeats it.
#include "platform/gtk/engine/restart_in_place.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/gtk/engine/own_start.hpp"

extern char** environ;

namespace nubeko::gtk {
namespace {

constexpr const char* carried_variable = "NUBEKO_RESTARTED";

// What the desktop hands a program it starts so that the program's window
// ends the startup it announced: used by this start, stale for the next.
constexpr std::string_view used_once[] = {"DESKTOP_STARTUP_ID=", "XDG_ACTIVATION_TOKEN="};

// The kernel's name of an executable removed since it started.
constexpr std::string_view removed_mark = " (deleted)";

// Where the kernel has no close_range: each open descriptor in turn.
void close_all_on_exec_one_by_one() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return;
    while (const dirent* entry = readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    closedir(folder);
}

// The processes the start before this one left as its children (its reaper,
// the engine's network process), which end by themselves: reaped as they do.
// Its threads are gone, so the one thread there is now holds them all.
void reap_children_of_the_start_before() {
    std::ifstream file("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (GPid child = 0; file >> child;)
        g_child_watch_add(
            child, [](GPid, gint, gpointer) {}, nullptr);
}

}  // namespace

RestartInPlace::RestartInPlace() : arguments_(own_arguments()) {
    if (const char* text = std::getenv(carried_variable)) {
        carried_ = KeeperRules::carried_from_text(text);
        if (carried_) reap_children_of_the_start_before();
    }
    // The carried state stays in the environment, which the program never
    // changes (a library's thread may be reading it): the page processes
    // inherit it and make nothing of it. A start in place carries its own,
    // and not what the desktop handed the first start for its startup.
    const std::string carried_entry = std::string(carried_variable) + '=';
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view v(*variable);
        if (!v.starts_with(carried_entry) &&
            std::none_of(std::begin(used_once), std::end(used_once), [&](auto name) { return v.starts_with(name); }))
            environment_.emplace_back(v);
    }
    program_ = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (char* path = g_file_read_link("/proc/self/exe", nullptr)) {
        // A start in place after an upgrade runs the old file, which is gone
        // from its path: where that file cannot be run, the path's new one.
        program_path_ = path;
        if (program_path_.ends_with(removed_mark)) program_path_.resize(program_path_.size() - removed_mark.size());
        g_free(path);
    }
    // Open, not by its path: a folder since removed or renamed is still the
    // one the program was started from.
    launch_folder_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    pthread_sigmask(SIG_SETMASK, nullptr, &blocked_);
    handler_ = g_log_set_handler(
        nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        on_fatal_error, this);
}

RestartInPlace::~RestartInPlace() {
    g_log_remove_handler(nullptr, handler_);
    if (program_ >= 0) close(program_);
    if (launch_folder_ >= 0) close(launch_folder_);
}

void RestartInPlace::carry(std::optional<KeeperRules::Carried> state) {
    const std::lock_guard hold(lock_);
    keeper_ = true;
    state_ = state;
}

void RestartInPlace::carry_nothing() {
    const std::lock_guard hold(lock_);
    keeper_ = false;
    state_.reset();
}

void RestartInPlace::remove_on_restart(const std::string& path) {
    const std::lock_guard hold(lock_);
    leftovers_.push_back(path);
}

void RestartInPlace::keep_on_restart(const std::string& path) {
    const std::lock_guard hold(lock_);
    std::erase(leftovers_, path);
}

// Returns only when the program cannot start again: GLib then ends it.
void RestartInPlace::on_fatal_error(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
    // Which of the engine's fatal errors a start in place answers, and how:
    // see browser/engine_failures.
    const EngineFailure failure = engine_failure(message != nullptr ? message : "");
    if ((level & G_LOG_FLAG_RECURSION) == 0 && failure != EngineFailure::other)
        static_cast<RestartInPlace*>(self)->restart(failure, message);
    g_log_default_handler(domain, level, message, nullptr);
}

void RestartInPlace::restart(EngineFailure failure, const gchar* message) {
    if (program_ < 0 && program_path_.empty()) return;
    bool keeper = false;
    std::optional<KeeperRules::Carried> state;
    std::vector<std::string> leftovers;
    {
        const std::lock_guard hold(lock_);
        keeper = keeper_;
        state = state_;
        leftovers = leftovers_;
    }
    if (!keeper) return;
    if (!state) {
        g_printerr("nubeko: 程序已连续%zu次在原处重新启动，不再重新启动\n", KeeperRules::starts_in_place);
        return;
    }
    const std::optional<KeeperRules::Carried> carried = carried_after(failure, state);
    if (!carried) return;
    std::vector<std::string> arguments = arguments_;
    std::vector<std::string> environment = environment_;
    environment.push_back(std::string(carried_variable) + '=' + KeeperRules::carried_text(*carried));
    if (failure == EngineFailure::launch_refused)
        g_printerr("nubeko: 网页引擎不能启动它的进程（%s），程序在原处重新启动\n", message);
    else
        g_printerr("nubeko: 网页进程启动时即结束，程序在原处重新启动\n");
    // The downloads under way end with this start, and no later one knows of
    // their files: the partial file, and the engine's own beside it, which it
    // renames to the partial file's name once it has written all.
    for (const std::string& path : leftovers)
        for (const std::string& file : {path, path + ".wkdownload"}) unlink(file.c_str());
    // Where the folder cannot be entered, the new start runs where this one
    // runs now (the program's own folder).
    if (launch_folder_ >= 0 && fchdir(launch_folder_) != 0)
        g_printerr("nubeko: 不能回到启动时的文件夹：%s\n", g_strerror(errno));
    // Nothing this start holds open passes to the next: the window goes with
    // its connection, and the reaper, whose end of the socket closes, ends
    // the page processes this start leaves.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) close_all_on_exec_one_by_one();
    pthread_sigmask(SIG_SETMASK, &blocked_, nullptr);
    std::vector<char*> argv = null_terminated(arguments);
    std::vector<char*> envp = null_terminated(environment);
    // The open file runs even once the path names another program (an
    // upgrade): the carried state is its own. The path where the file cannot
    // be run from a descriptor closed on exec (a program the kernel hands to
    // an emulator); a newer program there reads the state of an older one.
    if (program_ >= 0) fexecve(program_, argv.data(), envp.data());
    if (!program_path_.empty()) execve(program_path_.c_str(), argv.data(), envp.data());
    g_printerr("nubeko: 程序不能重新启动：%s\n", g_strerror(errno));
}

}  // namespace nubeko::gtk
