#include "platform/gtk/page_guard.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace nubeko::gtk {
namespace {

// Memory a page's process may use before it is ended: ample for a gallery
// page with its pictures, far below what a runaway page would take.
constexpr guint page_memory_limit_mb = 1536;

GtkWindow* toplevel_of(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Where a save dialog opens: the user's download folder, else home.
const char* first_folder() {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR) ? downloads : g_get_home_dir();
}

const char* address_of(WebKitNavigationAction* action) {
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return address != nullptr ? address : "";
}

}  // namespace

// One download the page was allowed to start: the user places it in a save
// dialog, or it is cancelled. It is written to a partial file of its own next
// to the chosen one, which takes the chosen name only once complete; a failed
// or cancelled download removes that partial file and nothing else.
class PageGuard::SaveJob {
public:
    SaveJob(PageGuard& guard, WebKitDownload* download)
        : guard_(guard), download_(download) {
        connections_.emplace_back(download, "decide-destination", G_CALLBACK(on_decide_destination), this);
        connections_.emplace_back(download, "failed", G_CALLBACK(on_failed), this);
        connections_.emplace_back(download, "finished", G_CALLBACK(on_finished), this);
    }
    SaveJob(const SaveJob&) = delete;
    SaveJob& operator=(const SaveJob&) = delete;
    ~SaveJob() {
        close_dialog();
        if (!done_) {
            connections_.clear();
            webkit_download_cancel(download_.get());
            remove_partial();
        }
    }

    bool done() const { return done_; }

private:
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
        auto* self = static_cast<SaveJob*>(data);
        if (self->guard_.gate_.dialog_open()) {
            webkit_download_cancel(download);
            return TRUE;
        }
        self->open_dialog(suggested_name);
        return TRUE;  // the destination follows from the dialog
    }

    void open_dialog(const char* suggested_name) {
        GtkWidget* dialog = gtk_file_chooser_dialog_new("另存为", toplevel_of(guard_.view_), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                        "取消(_C)", GTK_RESPONSE_CANCEL, "保存(_S)",
                                                        GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_current_folder(chooser, first_folder());
        gtk_file_chooser_set_current_name(chooser, suggested_name);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        dialog_.emplace(dialog);  // besides GTK's own, which destroying it drops
        response_.emplace(dialog, "response", G_CALLBACK(on_response), this);
        guard_.gate_.dialog_opened();
        gtk_widget_show(dialog);
    }

    void close_dialog() {
        if (!dialog_) return;
        response_.reset();
        gtk_widget_destroy(dialog_->get());
        dialog_.reset();
        guard_.gate_.dialog_closed();
    }

    static void on_response(GtkDialog* dialog, gint response, gpointer data) {
        auto* self = static_cast<SaveJob*>(data);
        gchar* chosen = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                                        : nullptr;
        self->close_dialog();
        if (chosen == nullptr || !self->start_writing(chosen)) webkit_download_cancel(self->download_.get());
        g_free(chosen);
    }

    bool start_writing(const char* chosen) {
        std::string partial = std::string(chosen) + ".XXXXXX.part";
        const int fd = g_mkstemp_full(partial.data(), O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        g_close(fd, nullptr);
        chosen_ = chosen;
        partial_ = std::move(partial);
        gchar* uri = g_filename_to_uri(partial_.c_str(), nullptr, nullptr);
        webkit_download_set_allow_overwrite(download_.get(), TRUE);  // the partial file is this job's own
        webkit_download_set_destination(download_.get(), uri);
        g_free(uri);
        return true;
    }

    // The engine reports an answer that the server cut short as finished.
    static bool whole(WebKitDownload* download) {
        WebKitURIResponse* response = webkit_download_get_response(download);
        SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
        const char* encoding = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
        if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return true;  // sizes differ
        const guint64 promised = webkit_uri_response_get_content_length(response);
        return promised == 0 || webkit_download_get_received_data_length(download) == promised;
    }

    void remove_partial() {
        if (!partial_.empty()) g_unlink(partial_.c_str());
        partial_.clear();
    }

    static void on_failed(WebKitDownload*, GError*, gpointer data) {
        auto* self = static_cast<SaveJob*>(data);
        self->failed_ = true;
        self->close_dialog();
        self->remove_partial();
    }

    // Emitted last, after "failed" too.
    static void on_finished(WebKitDownload* download, gpointer data) {
        auto* self = static_cast<SaveJob*>(data);
        if (!self->failed_ && !self->partial_.empty() && whole(download) &&
            g_rename(self->partial_.c_str(), self->chosen_.c_str()) == 0)
            self->partial_.clear();
        self->remove_partial();
        self->done_ = true;
    }

    PageGuard& guard_;
    Ref<WebKitDownload> download_;
    std::vector<Connection> connections_;
    std::optional<Ref<GtkWidget>> dialog_;
    std::optional<Connection> response_;
    std::string chosen_;
    std::string partial_;
    bool failed_ = false;
    bool done_ = false;
};

WebEngine::~WebEngine() {
    // Only on the fatal stop are views still alive here.
    for (PageGuard* guard : guards_) {
        guard->end_page_process();
        guard->engine_ = nullptr;
    }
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
        download_started_.emplace(context_->get(), "download-started", G_CALLBACK(on_download_started), this);
        memory_watch_.emplace(std::uint64_t{page_memory_limit_mb} << 20);
    }
    return webkit_web_view_new_with_context(context_->get());
}

void WebEngine::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    const auto& guards = static_cast<WebEngine*>(self)->guards_;
    WebKitWebView* view = webkit_download_get_web_view(download);
    const auto guard = std::find_if(guards.begin(), guards.end(), [&](PageGuard* g) { return g->view_ == view; });
    if (guard == guards.end() || !(*guard)->take_download(download)) webkit_download_cancel(download);
}

PageGuard::PageGuard(WebEngine& engine, WebKitWebView* view) : engine_(&engine), view_(view) {
    engine.guards_.push_back(this);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    connections_.emplace_back(view, "button-press-event", G_CALLBACK(on_user_input), this);
    connections_.emplace_back(view, "key-press-event", G_CALLBACK(on_user_input), this);
    connections_.emplace_back(view, "context-menu-dismissed", G_CALLBACK(on_context_menu_dismissed), this);
    connections_.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    connections_.emplace_back(view, "create", G_CALLBACK(on_create), this);
    connections_.emplace_back(view, "print", G_CALLBACK(on_print), this);
}

PageGuard::~PageGuard() {
    connections_.clear();
    jobs_.clear();
    end_page_process();
    if (engine_ != nullptr) std::erase(engine_->guards_, this);
}

// A page that never yields would outlive the program by seconds: its process
// only notices the program's end between two scripts.
void PageGuard::end_page_process() { webkit_web_view_terminate_web_process(view_); }

bool PageGuard::take_download(WebKitDownload* download) {
    const char* address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!gate_.admit_download(address != nullptr ? address : "", UserActionGate::Clock::now())) return false;
    std::erase_if(jobs_, [](const auto& job) { return job->done(); });
    jobs_.push_back(std::make_unique<SaveJob>(*this, download));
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
    engine_->session_.restore_in(G_APP_LAUNCH_CONTEXT(launch.get()));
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

}  // namespace nubeko::gtk
