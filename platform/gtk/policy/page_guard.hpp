// The page guard: what a page may do beyond showing itself.
// Downloads only through a save dialog the user answered, no fullscreen, new
// windows only to the desktop's browser on a user action, print dialogs one per
// user action.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "browser/page_rules.hpp"
#include "platform/gtk/engine/restart_in_place.hpp"
#include "platform/gtk/engine/web_engine.hpp"
#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/policy/save_job.hpp"

namespace nubeko::gtk {

// Guards one web view of the engine. Destroyed before the view: it ends the
// view's page process, which a page that never yields would keep running for
// seconds after the program.
class PageGuard final : public ViewGuard {
public:
    // A start in place removes the partial files of the downloads under way.
    PageGuard(WebEngine& engine, WebKitWebView* view, RestartInPlace& restart);
    PageGuard(const PageGuard&) = delete;
    PageGuard& operator=(const PageGuard&) = delete;
    ~PageGuard();

    WebKitWebView* view() const override { return view_; }
    const UserActionGate& gate() const { return gate_; }
    // A download of this view: placed by the user in a save dialog, or refused.
    bool take_download(WebKitDownload* download) override;
    // The engine goes first (the fatal stop): the page process ends with it.
    void engine_gone() override;

private:
    void end_page_process();
    void new_window_requested(WebKitNavigationAction* action);

    static gboolean on_user_input(GtkWidget* view, GdkEvent* event, gpointer self);
    static void on_context_menu_dismissed(WebKitWebView* view, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

    WebEngine* engine_;  // null once the engine has gone
    WebKitWebView* view_;
    RestartInPlace& restart_;
    UserActionGate gate_;
    std::vector<Connection> connections_;
    std::vector<std::unique_ptr<SaveJob>> jobs_;
};

}  // namespace nubeko::gtk
