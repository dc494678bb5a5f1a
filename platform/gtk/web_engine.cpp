#include "platform/gtk/web_engine.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/gtk/page_guard.hpp"
#include "platform/gtk/render_path.hpp"

namespace nubeko::gtk {
namespace {

// Memory a page's process may use before it is ended: ample for a gallery
// page with its pictures, far below what a runaway page would take.
constexpr guint page_memory_limit_mb = 1536;

// The engine's sandbox is bubblewrap, run with the namespaces tried here. The
// engine aborts the program when it cannot start a page process in it (no
// user namespaces, or no bubblewrap), so a sandbox is only asked for where
// this trial works.
constexpr const char* sandbox_trial[] = {"/usr/bin/bwrap", "--ro-bind", "/", "/", "--unshare-all",
                                         "--die-with-parent", "/bin/true", nullptr};

}  // namespace

WebEngine::WebEngine(const SessionEnvironment& session, PageReaper& reaper) : session_(session), reaper_(reaper) {
    GSubprocess* trial = g_subprocess_newv(sandbox_trial,
                                           static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                                         G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                           nullptr);
    if (trial != nullptr) sandbox_trial_.emplace(trial, Adopt{});
}

WebEngine::~WebEngine() {
    // Only on the fatal stop are views still alive here.
    for (PageGuard* guard : guards_) guard->engine_gone();
}

// The context is made with the first view: making it realises a window of
// the engine's own for a moment, which should not come before the program's.
GtkWidget* WebEngine::new_view() {
    if (!context_) {
        WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(memory, page_memory_limit_mb);
        // The engine's own look reads the page process's whole memory map, some
        // milliseconds each time: it keeps its default period, since the
        // program's own watch bounds the page every second.
        webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);  // not 0, which never ends it
        context_.emplace(
            WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr)),
            Adopt{});
        webkit_memory_pressure_settings_free(memory);
        if (can_sandbox())
            webkit_web_context_set_sandbox_enabled(context_->get(), TRUE);
        else
            g_printerr("nubeko: 系统不能为网页进程建立沙箱，网页进程不受隔离地运行\n");
        download_started_.emplace(context_->get(), "download-started", G_CALLBACK(on_download_started), this);
        memory_watch_.emplace(std::uint64_t{page_memory_limit_mb} << 20, reaper_);
        gpu_ = has_render_node();
    }
    GtkWidget* view = webkit_web_view_new_with_context(context_->get());
    if (!gpu_)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return view;
}

bool WebEngine::can_sandbox() {
    if (!sandbox_trial_) return false;
    GSubprocess* trial = sandbox_trial_->get();
    return g_subprocess_wait(trial, nullptr, nullptr) != FALSE && g_subprocess_get_successful(trial) != FALSE;
}

void WebEngine::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    const auto& guards = static_cast<WebEngine*>(self)->guards_;
    WebKitWebView* view = webkit_download_get_web_view(download);
    const auto guard = std::ranges::find(guards, view, &PageGuard::view);
    if (guard == guards.end() || !(*guard)->take_download(download)) webkit_download_cancel(download);
}

}  // namespace nubeko::gtk
