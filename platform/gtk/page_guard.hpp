// The web engine's policy towards pages. Left to its defaults, WebKitGTK saves
// attachments into the user's folders without asking (and removes a file of
// the same name when such a save fails), lets a page take the whole screen,
// and leaves a busy page's process running after the program has ended.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/page_memory_watch.hpp"
#include "platform/gtk/session_environment.hpp"
#include "platform/page_rules.hpp"

namespace nubeko::gtk {

class PageGuard;

// The program's web context: every page's memory is bounded, every download
// belongs to a guarded view or is cancelled, and the page processes of views
// still alive end with the engine.
class WebEngine {
public:
    explicit WebEngine(const SessionEnvironment& session) : session_(session) {}
    WebEngine(const WebEngine&) = delete;
    WebEngine& operator=(const WebEngine&) = delete;
    ~WebEngine();

    // A new web view of this context (a floating reference), to be guarded.
    GtkWidget* new_view();

private:
    friend class PageGuard;
    static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);

    const SessionEnvironment& session_;  // what a program handed an address gets
    std::optional<Ref<WebKitWebContext>> context_;
    std::optional<Connection> download_started_;
    std::optional<PageMemoryWatch> memory_watch_;
    std::vector<PageGuard*> guards_;
};

// Guards one web view of the engine. Destroyed before the view: it ends the
// view's page process, which a page that never yields would keep running for
// seconds after the program.
class PageGuard {
public:
    PageGuard(WebEngine& engine, WebKitWebView* view);
    PageGuard(const PageGuard&) = delete;
    PageGuard& operator=(const PageGuard&) = delete;
    ~PageGuard();

private:
    friend class WebEngine;
    class SaveJob;

    // A download of this view: placed by the user in a save dialog, or refused.
    bool take_download(WebKitDownload* download);
    void end_page_process();
    void new_window_requested(WebKitNavigationAction* action);

    static gboolean on_user_input(GtkWidget* view, GdkEvent* event, gpointer self);
    static void on_context_menu_dismissed(WebKitWebView* view, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);

    WebEngine* engine_;  // null once the engine has gone
    WebKitWebView* view_;
    UserActionGate gate_;
    std::vector<Connection> connections_;
    std::vector<std::unique_ptr<SaveJob>> jobs_;
};

}  // namespace nubeko::gtk
