#include "platform/gtk/page_keeper.hpp"

namespace nubeko::gtk {
namespace {

constexpr gint64 ask_every_us = 5 * G_USEC_PER_SEC;
constexpr gint64 hung_after_us = 10 * G_USEC_PER_SEC;

}  // namespace

PageKeeper::PageKeeper(WebKitWebView* view, const UserActionGate& gate)
    : view_(view), gate_(gate), probe_(g_cancellable_new(), Adopt{}) {
    connections_.emplace_back(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
    connections_.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), this);
    connections_.emplace_back(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    // On GLib's timer of seconds, which wakes the program once a second for
    // the caption anyway.
    tick_ = g_timeout_add_seconds(1, on_tick, this);
}

PageKeeper::~PageKeeper() {
    g_source_remove(tick_);
    g_cancellable_cancel(probe_.get());
}

// Only the program ends a page process by the engine's API: on its way out
// (nothing to load again) or because the page hung.
void PageKeeper::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<PageKeeper*>(data);
    self->process_up_ = false;
    self->asked_at_.reset();
    self->dialog_open_ = false;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !self->ending_hung_) return;
    self->ending_hung_ = false;
    g_printerr("nubeko: 网页进程%s\n", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "用尽了内存"
                                       : reason == WEBKIT_WEB_PROCESS_CRASHED           ? "意外结束"
                                                                                        : "无响应，已结束");
    self->load_again();
}

void PageKeeper::load_again() {
    const char* on_show = webkit_web_view_get_uri(view_);
    const std::string address(page_to_load_again(on_show != nullptr ? on_show : "", start_page_));
    if (budget_.take(ReloadBudget::Clock::now())) {
        webkit_web_view_load_uri(view_, address.c_str());
        return;
    }
    g_printerr("nubeko: 页面多次停止，不再自动重新载入\n");
    // Under the page's own address and base, which loading it again then loads.
    const std::string notice(page_stopped_notice);
    webkit_web_view_load_alternate_html(view_, notice.c_str(), address.c_str(), address.c_str());
}

void PageKeeper::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<PageKeeper*>(data);
    if (event != WEBKIT_LOAD_COMMITTED || self->process_up_) return;
    self->process_up_ = true;
    self->answered_at_ = g_get_monotonic_time();
}

// The page's process waits for the dialog's answer; the default handler shows it.
gboolean PageKeeper::on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
    static_cast<PageKeeper*>(data)->dialog_open_ = true;
    return FALSE;
}

gboolean PageKeeper::on_tick(gpointer data) {
    auto* self = static_cast<PageKeeper*>(data);
    if (!self->process_up_) return G_SOURCE_CONTINUE;
    const gint64 now = g_get_monotonic_time();
    if (!self->asked_at_) {
        if (now - self->answered_at_ >= ask_every_us) self->ask();
    } else if (self->dialog_open_ || self->gate_.dialog_open()) {
        self->asked_at_ = now;  // waiting for the user is no hang
    } else if (now - *self->asked_at_ >= hung_after_us) {
        self->ending_hung_ = true;
        webkit_web_view_terminate_web_process(self->view_);  // replaced in on_terminated
    }
    return G_SOURCE_CONTINUE;
}

// The question is the cheapest the engine answers from the page's own thread,
// which a script that never yields keeps busy: whether Copy can run. Running
// a script as the question costs the program twice as much.
void PageKeeper::ask() {
    asked_at_ = g_get_monotonic_time();
    webkit_web_view_can_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY, probe_.get(), on_answer, this);
}

// Any answer will do, an error too: the process that gave it is alive. A
// cancelled question belongs to a keeper that is gone.
void PageKeeper::on_answer(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error != nullptr) g_error_free(error);
    if (cancelled) return;
    auto* self = static_cast<PageKeeper*>(data);
    self->asked_at_.reset();
    self->dialog_open_ = false;
    self->answered_at_ = g_get_monotonic_time();
}

}  // namespace nubeko::gtk
