// The page guard: the view's requests, each decided by the page rules.
#include "platform/gtk/policy/page_guard.hpp"

#include <algorithm>

namespace nubeko::gtk {
namespace {

GtkWindow* toplevel_of(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

const char* address_of(WebKitNavigationAction* action) {
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return address != nullptr ? address : "";
}

}  // namespace

PageGuard::PageGuard(WebEngine& engine, WebKitWebView* view, RestartInPlace& restart)
    : engine_(&engine), view_(view), restart_(restart) {
    engine.guard_added(*this);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    connections_.emplace_back(view, "button-press-event", G_CALLBACK(on_user_input), this);
    connections_.emplace_back(view, "key-press-event", G_CALLBACK(on_user_input), this);
    connections_.emplace_back(view, "context-menu-dismissed", G_CALLBACK(on_context_menu_dismissed), this);
    connections_.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    connections_.emplace_back(view, "create", G_CALLBACK(on_create), this);
    connections_.emplace_back(view, "print", G_CALLBACK(on_print), this);
    connections_.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

PageGuard::~PageGuard() {
    connections_.clear();
    jobs_.clear();
    end_page_process();
    if (engine_ != nullptr) engine_->guard_removed(*this);
}

// A page that never yields would outlive the program by seconds: its process
// only notices the program's end between two scripts.
void PageGuard::end_page_process() { webkit_web_view_terminate_web_process(view_); }

void PageGuard::engine_gone() {
    end_page_process();
    engine_ = nullptr;
}

bool PageGuard::take_download(WebKitDownload* download) {
    const char* address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!gate_.admit_download(address != nullptr ? address : "", UserActionGate::Clock::now())) return false;
    std::erase_if(jobs_, [](const auto& job) { return job->done(); });
    jobs_.push_back(std::make_unique<SaveJob>(view_, gate_, download, restart_));
    return true;
}

gboolean PageGuard::on_user_input(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<PageGuard*>(self)->gate_.user_acted(UserActionGate::Clock::now());
    return FALSE;
}

// Choosing an entry of the context menu: the menu closes, then the entry acts.
void PageGuard::on_context_menu_dismissed(WebKitWebView*, gpointer self) {
    static_cast<PageGuard*>(self)->gate_.user_acted(UserActionGate::Clock::now());
}

gboolean PageGuard::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* guard = static_cast<PageGuard*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        guard->new_window_requested(action);
    } else if (pane_follows(address_of(action))) {
        guard->gate_.page_went_to(address_of(action), UserActionGate::Clock::now());
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open asks for the new view straight away, as does the context menu.
GtkWidget* PageGuard::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    static_cast<PageGuard*>(self)->new_window_requested(action);
    return nullptr;
}

// To the desktop's browser, or nowhere. The engine counts a click in the
// page as a user action, but not an entry of the context menu.
void PageGuard::new_window_requested(WebKitNavigationAction* action) {
    const bool user_action =
        webkit_navigation_action_is_user_gesture(action) || gate_.admit(UserActionGate::Clock::now());
    const char* address = address_of(action);
    if (engine_ == nullptr || !opens_in_desktop_browser(address, user_action)) return;
    const Ref<GdkAppLaunchContext> launch(gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(view_))),
                                          Adopt{});
    engine_->session().restore_in(G_APP_LAUNCH_CONTEXT(launch.get()));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address, G_APP_LAUNCH_CONTEXT(launch.get()), &error)) {
        g_warning("no browser opened %s: %s", address, error->message);
        g_error_free(error);
    }
}

gboolean PageGuard::on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
    auto* self = static_cast<PageGuard*>(data);
    if (!self->gate_.admit(UserActionGate::Clock::now())) return TRUE;
    self->gate_.dialog_opened();
    // Modal, and runs the event loop until the user closes it.
    webkit_print_operation_run_dialog(operation, toplevel_of(view));
    self->gate_.dialog_closed();
    return TRUE;
}

// From its first page on, a page process is watched: at once, before the
// page's scripts can hang it.
void PageGuard::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<PageGuard*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && self->engine_ != nullptr) self->engine_->page_shown();
}

}  // namespace nubeko::gtk
