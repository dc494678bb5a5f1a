// The page keeper: the view's signals to the keeper's rules, and their actions to the view.
#include "platform/gtk/keeper/page_keeper.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/keeper/unreachable_page.hpp"

namespace nubeko::gtk {
namespace {

using Clock = KeeperRules::Clock;

// A question to the page, with the process it was put to.
struct Question {
    PageKeeper* keeper;
    std::uint64_t process;
};

}  // namespace

PageKeeper::PageKeeper(WebKitWebView* view, const UserActionGate& gate, GtkWidget* pane, RestartInPlace& restart)
    : view_(view), gate_(gate), pane_(pane), restart_(restart), questions_(g_cancellable_new(), Adopt{}) {
    if (auto carried = restart_.take_carried()) restarted_ = rules_.restarted(*carried, Clock::now());
    carry();
    connections_.emplace_back(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
    connections_.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), this);
    connections_.emplace_back(view, "load-failed", G_CALLBACK(on_load_failed), this);
    connections_.emplace_back(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    connections_.emplace_back(view, "remove", G_CALLBACK(on_child_removed), this);
}

PageKeeper::~PageKeeper() {
    restart_.carry_nothing();
    g_cancellable_cancel(questions_.get());
    if (native_notice_ != nullptr) gtk_widget_destroy(native_notice_);
}

void PageKeeper::navigate(std::string address) {
    start_page_ = address;
    if (const auto action = std::exchange(restarted_, std::nullopt); action && *action != Action::load_again) {
        act(*action);  // the notice, in the view or without the engine, for the start page
        return;
    }
    if (rules_.notice_shown()) return;
    rules_.asked(Clock::now());
    asked_last_ = address;
    if (auto now = order_.ask(std::move(address))) webkit_web_view_load_uri(view_, now->c_str());
}

// By the keeper itself: whatever waited for the engine is superseded.
void PageKeeper::load(const std::string& address) {
    asked_last_ = address;
    order_.forget();
    order_.ask(address);
    webkit_web_view_load_uri(view_, address.c_str());
}

std::string PageKeeper::page_to_load() const {
    const char* on_show = webkit_web_view_get_uri(view_);
    return std::string(page_to_load_again(on_show != nullptr ? on_show : "", start_page_));
}

void PageKeeper::looked(double busiest_share) {
    const KeeperRules::Look look{Clock::now(), busiest_share, webkit_web_view_is_loading(view_) != FALSE,
                                 gate_.dialog_open()};
    const Action action = rules_.tick(look);
    carry();
    if (action == Action::ask_again) g_printerr("nubeko: 页面没有载入，再次请求\n");
    act(action);
}

// What a start in place carries: the rules' state after each event that
// changes it, copied whole for the engine's thread.
void PageKeeper::carry() { restart_.carry(rules_.carried()); }

GtkWidget* PageKeeper::focus_widget() const { return native_notice_ != nullptr ? notice_button_ : GTK_WIDGET(view_); }

void PageKeeper::act(Action action) {
    switch (action) {
    case Action::none: break;
    case Action::load_again: load(page_to_load()); break;
    case Action::ask_again: load(std::string(asked_last_)); break;
    case Action::show_notice: {
        g_printerr("%s\n", std::string(page_given_up_message).c_str());
        // Under the page's own address and base, which loading it again then loads.
        const std::string address = page_to_load();
        const std::string notice = page_stopped_notice();
        order_.forget();
        webkit_web_view_load_alternate_html(view_, notice.c_str(), address.c_str(), address.c_str());
        break;
    }
    case Action::show_native_notice: show_native_notice(); break;
    case Action::ask_page:
        // The cheapest question the engine answers from the page's own
        // thread, which a script that never yields keeps busy.
        webkit_web_view_can_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY, questions_.get(), on_answer,
                                                    new Question{this, rules_.question()});
        break;
    case Action::end_process: webkit_web_view_terminate_web_process(view_); break;  // reported as by the program
    }
}

void PageKeeper::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<PageKeeper*>(data);
    const KeeperRules::Ended how = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                       ? KeeperRules::Ended::out_of_memory
                                   : reason == WEBKIT_WEB_PROCESS_CRASHED ? KeeperRules::Ended::crashed
                                                                          : KeeperRules::Ended::by_program;
    self->order_.forget();
    const Action action = self->rules_.ended(how, Clock::now());
    self->carry();
    if (action != Action::none) g_printerr("nubeko: 网页进程%s\n", std::string(ended_text(how)).c_str());
    self->act(action);
}

void PageKeeper::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<PageKeeper*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        if (auto next = self->order_.started()) webkit_web_view_load_uri(view, next->c_str());
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        self->rules_.committed(Clock::now());
        self->carry();
    }
}

// A navigation that another one replaced did not fail: only the one after it
// may. The engine's own error page never shows (one line of English): the
// program's does, or nothing.
gboolean PageKeeper::on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                    gpointer data) {
    auto* self = static_cast<PageKeeper*>(data);
    if (auto next = self->order_.started()) {
        webkit_web_view_load_uri(view, next->c_str());
        return TRUE;
    }
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        // The notice's own page failing gives way to the notice without the engine.
        if (const Action action = self->rules_.failed(); action != Action::none) {
            self->act(action);
            return TRUE;
        }
    }
    show_load_failure(view, event, uri, error, self->rules_.notice_shown());
    return TRUE;
}

// The page's process waits for the dialog's answer; the default handler shows
// it in the view, as the view's one child.
gboolean PageKeeper::on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
    static_cast<PageKeeper*>(data)->rules_.script_dialog_opened();
    return FALSE;
}

// The view gives up its dialog once it is answered or dismissed (the page's
// process ending takes it too); the program puts no other child in the view.
void PageKeeper::on_child_removed(GtkContainer*, GtkWidget*, gpointer data) {
    static_cast<PageKeeper*>(data)->rules_.script_dialog_closed();
}

// Any answer will do, an error too: the process that gave it is alive. A
// cancelled question belongs to a keeper that is gone.
void PageKeeper::on_answer(GObject* view, GAsyncResult* result, gpointer data) {
    auto* question = static_cast<Question*>(data);
    GError* error = nullptr;
    webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error != nullptr) g_error_free(error);
    if (!cancelled) question->keeper->rules_.answered(question->process, Clock::now());
    delete question;
}

// The notice without the engine: a label and a button in the pane's place,
// which loads nothing until the user presses it.
void PageKeeper::show_native_notice() {
    g_printerr("%s\n", std::string(page_given_up_message).c_str());
    if (native_notice_ != nullptr) return;
    int width = 0;
    int height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(view_), &width, &height);
    native_notice_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_size_request(native_notice_, width, height);
    gtk_widget_set_valign(native_notice_, GTK_ALIGN_START);
    const NoticeWords& words = page_stopped_words;
    const std::unique_ptr<gchar, decltype(&g_free)> heading(
        g_markup_escape_text(words.heading.data(), static_cast<gssize>(words.heading.size())), g_free);
    GtkWidget* title = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(title),
                         ("<span size=\"x-large\">" + std::string(heading.get()) + "</span>").c_str());
    gtk_widget_set_margin_top(title, 120);
    GtkWidget* text = gtk_label_new(std::string(words.text).c_str());
    notice_button_ = gtk_button_new_with_label(std::string(words.button).c_str());
    gtk_widget_set_halign(notice_button_, GTK_ALIGN_CENTER);
    g_signal_connect(notice_button_, "clicked", G_CALLBACK(on_notice_button), this);
    for (GtkWidget* part : {title, text, notice_button_})
        gtk_box_pack_start(GTK_BOX(native_notice_), part, FALSE, FALSE, 0);
    gtk_widget_hide(GTK_WIDGET(view_));
    gtk_fixed_put(GTK_FIXED(pane_), native_notice_, 0, 0);
    gtk_widget_show_all(native_notice_);
    gtk_widget_grab_focus(notice_button_);
}

void PageKeeper::on_notice_button(GtkButton*, gpointer data) {
    auto* self = static_cast<PageKeeper*>(data);
    const std::string address = self->page_to_load();
    gtk_widget_destroy(self->native_notice_);
    self->native_notice_ = nullptr;
    self->notice_button_ = nullptr;
    gtk_widget_show(GTK_WIDGET(self->view_));
    gtk_widget_grab_focus(GTK_WIDGET(self->view_));
    self->rules_.user_asked(Clock::now());
    self->carry();
    self->load(address);
}

}  // namespace nubeko::gtk
