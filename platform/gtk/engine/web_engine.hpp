// The web engine, the GTK backend's component system.
// The one web context of the program's views, up from start-up to the orderly stop.
#pragma once

#include <webkit2/webkit2.h>

#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/gtk/engine/page_memory_watch.hpp"
#include "platform/gtk/engine/page_reaper.hpp"
#include "platform/gtk/engine/session_environment.hpp"
#include "platform/gtk/gobject_ref.hpp"

namespace nubeko::gtk {

// What the engine asks of the guard of a view it made: the engine hands it
// the view's downloads and tells it when the engine goes first. The page
// policy provides it; the engine knows no more of the policy than this.
class ViewGuard {
public:
    virtual WebKitWebView* view() const = 0;
    // A download of this view: taken, or refused (the engine cancels it).
    virtual bool take_download(WebKitDownload* download) = 0;
    // The engine goes first (the fatal stop): the page process ends with it.
    virtual void engine_gone() = 0;

protected:
    ViewGuard() = default;
    ViewGuard(const ViewGuard&) = default;
    ViewGuard& operator=(const ViewGuard&) = default;
    ~ViewGuard() = default;
};

// Every page's memory is bounded, every download belongs to a guarded view or
// is cancelled, and the page processes of views still alive end with the
// engine. Page processes run in the engine's sandbox wherever the system can
// make one: they see none of the user's files beyond what the engine needs,
// and die with the program however it ends. Where the machine has no GPU to
// render with, views take the engine's software path.
class WebEngine {
public:
    // Starts finding out whether the system can sandbox, while the window is
    // made.
    WebEngine(const SessionEnvironment& session, PageReaper& reaper);
    WebEngine(const WebEngine&) = delete;
    WebEngine& operator=(const WebEngine&) = delete;
    ~WebEngine();

    // A new web view of this context (a floating reference), to be guarded,
    // on the rendering path the machine suits.
    GtkWidget* new_view();

    // What a program handed an address gets.
    const SessionEnvironment& session() const { return session_; }

    // A view has committed a page: its page process, perhaps a new one, is
    // bounded and reaped from now on.
    void page_shown() { memory_watch_.look(); }
    // Told once a second how busy the busiest page process was.
    void watch_pages(std::function<void(double busiest_share)> listener) {
        memory_watch_.set_listener(std::move(listener));
    }

    void guard_added(ViewGuard& guard) { guards_.push_back(&guard); }
    void guard_removed(ViewGuard& guard) { std::erase(guards_, &guard); }

private:
    static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
    bool can_sandbox();
    void make_context();

    const SessionEnvironment& session_;
    pid_t sandbox_trial_ = -1;
    std::optional<Ref<WebKitWebContext>> context_;  // made once, with the first view
    bool gpu_ = false;                              // looked at once, with the context
    std::optional<Connection> download_started_;
    PageMemoryWatch memory_watch_;
    std::vector<ViewGuard*> guards_;
};

}  // namespace nubeko::gtk
