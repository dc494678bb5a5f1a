// The web engine: its one context, the sandbox trial, and downloads handed to the views' guards.
#include "platform/gtk/engine/web_engine.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/gtk/engine/render_path.hpp"

namespace nubeko::gtk {
namespace {

// The engine's sandbox is bubblewrap, run with the namespaces tried here. The
// engine aborts the program when it cannot start a page process in it (no
// user namespaces, or no bubblewrap), so a sandbox is only asked for where
// this trial works.
constexpr const char* sandbox_trial[] = {"/usr/bin/bwrap", "--ro-bind",         "/",         "/",
                                         "--unshare-all",  "--die-with-parent", "/bin/true", nullptr};

}  // namespace

namespace {

// How long start-up waits for the sandbox trial; one that takes longer counts
// as failed.
constexpr int sandbox_trial_ms = 5000;

// A new context, owned by the caller.
WebKitWebContext* new_context() {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, static_cast<guint>(PageMemory::limit >> 20));
    // The engine's own look reads the page process's whole memory map, some
    // milliseconds each time: it keeps its default period, since the
    // program's own watch bounds the page.
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);  // not 0, which never ends it
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    return context;
}

// Runs the trial with nothing open but /dev/null: it says nothing and holds
// none of the program's files.
pid_t start_sandbox_trial() {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, sandbox_trial[0], &files, nullptr, const_cast<char* const*>(sandbox_trial), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

}  // namespace

WebEngine::WebEngine(const SessionEnvironment& session, PageReaper& reaper)
    : session_(session), sandbox_trial_(start_sandbox_trial()), memory_watch_(reaper) {}

WebEngine::~WebEngine() {
    // Only on the fatal stop are views still alive here.
    for (ViewGuard* guard : guards_) guard->engine_gone();
    if (sandbox_trial_ > 0) {  // never waited for: no view was made
        kill(sandbox_trial_, SIGKILL);
        waitpid(sandbox_trial_, nullptr, 0);
    }
}

// Once, for the first view: making the context realises a window of the
// engine's own for a moment, which must not come before the program's (a
// desktop takes the first window of a process for its main one). Everything
// set on the context holds before its first process starts.
void WebEngine::make_context() {
    context_.emplace(new_context(), Adopt{});
    if (can_sandbox())
        webkit_web_context_set_sandbox_enabled(context_->get(), TRUE);
    else
        g_printerr("nubeko: 系统不能为网页进程建立沙箱，网页进程不受隔离地运行\n");
    download_started_.emplace(context_->get(), "download-started", G_CALLBACK(on_download_started), this);
    gpu_ = has_render_node();
}

GtkWidget* WebEngine::new_view() {
    if (!context_) make_context();
    GtkWidget* view = webkit_web_view_new_with_context(context_->get());
    if (!gpu_)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return view;
}

// The trial's outcome, waited for at most sandbox_trial_ms; one that hangs is
// ended and counts as failed.
bool WebEngine::can_sandbox() {
    const pid_t trial = std::exchange(sandbox_trial_, -1);
    if (trial <= 0) return false;
    int status = 0;
    const gint64 deadline = g_get_monotonic_time() + gint64{sandbox_trial_ms} * 1000;
    for (;;) {
        const pid_t done = waitpid(trial, &status, WNOHANG);
        if (done == trial) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        if (g_get_monotonic_time() >= deadline) break;
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    kill(trial, SIGKILL);
    waitpid(trial, nullptr, 0);
    return false;
}

void WebEngine::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    const auto& guards = static_cast<WebEngine*>(self)->guards_;
    WebKitWebView* view = webkit_download_get_web_view(download);
    const auto guard = std::ranges::find(guards, view, &ViewGuard::view);
    if (guard == guards.end() || !(*guard)->take_download(download)) webkit_download_cancel(download);
}

}  // namespace nubeko::gtk
