// A save job: the save dialog, the partial file, and the download's end.
#include "platform/gtk/policy/save_job.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>

#include <utility>

namespace nubeko::gtk {
namespace {

// Null when the view is not yet inside a window; the save dialog then opens with no parent.
GtkWindow* toplevel_of(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Where a save dialog opens: the user's download folder, else home.
const char* first_folder() {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR) ? downloads : g_get_home_dir();
}

// A missing header list or Content-Encoding becomes an empty string. download_is_whole gets that
// encoding, the announced content length and the bytes received, and its answer decides whether
// on_finished renames the partial file.
bool whole(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    return download_is_whole(encoding != nullptr ? encoding : "", webkit_uri_response_get_content_length(response),
                             webkit_download_get_received_data_length(download));
}

}  // namespace

// Nothing happens until WebKit asks for a destination. From then on, the three handlers take the
// job from the dialog to its end.
SaveJob::SaveJob(WebKitWebView* view, UserActionGate& gate, WebKitDownload* download, RestartInPlace& restart)
    : view_(view), gate_(gate), restart_(restart), download_(download) {
    connections_.emplace_back(download, "decide-destination", G_CALLBACK(on_decide_destination), this);
    connections_.emplace_back(download, "failed", G_CALLBACK(on_failed), this);
    connections_.emplace_back(download, "finished", G_CALLBACK(on_finished), this);
}

// Dropping the handlers before the cancel keeps whatever the cancel sets off away from this job
// while it is torn down. That is why the partial file is removed here rather than by on_failed.
SaveJob::~SaveJob() {
    close_dialog();
    if (!done_) {
        connections_.clear();
        webkit_download_cancel(download_.get());
        remove_partial();
    }
}

gboolean SaveJob::on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    auto* self = static_cast<SaveJob*>(data);
    // The gate allows one dialog per view. A download arriving while any dialog is open is
    // cancelled, not queued. Returning TRUE in both branches keeps WebKit from choosing a
    // destination itself.
    if (self->gate_.dialog_open()) {
        webkit_download_cancel(download);
        return TRUE;
    }
    self->open_dialog(suggested_name);
    return TRUE;  // the destination follows from the dialog
}

void SaveJob::open_dialog(const char* suggested_name) {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("另存为", toplevel_of(view_), GTK_FILE_CHOOSER_ACTION_SAVE, "取消(_C)",
                                    GTK_RESPONSE_CANCEL, "保存(_S)", GTK_RESPONSE_ACCEPT, nullptr);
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
    // The dialog is counted as open before it shows.
    gate_.dialog_opened();
    gtk_widget_show(dialog);
}

void SaveJob::close_dialog() {
    if (!dialog_) return;
    // The response handler goes first, so destroying the dialog cannot reach on_response, which
    // itself calls this method.
    response_.reset();
    gtk_widget_destroy(dialog_->get());
    dialog_.reset();
    gate_.dialog_closed();
}

void SaveJob::on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<SaveJob*>(data);
    // The filename must be read before close_dialog destroys the chooser. Cancel or closing leaves
    // it null, and the download is cancelled.
    gchar* chosen = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
    self->close_dialog();
    if (chosen == nullptr || !self->start_writing(chosen)) webkit_download_cancel(self->download_.get());
    g_free(chosen);
}

bool SaveJob::start_writing(const char* chosen) {
    // For a chosen /home/u/a.zip this gives /home/u/a.zip.XXXXXX.part. g_mkstemp_full replaces the
    // six X with a suffix no existing file has, and creates that file.
    std::string partial = std::string(chosen) + ".XXXXXX.part";
    const int fd = g_mkstemp_full(partial.data(), O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Only the name is kept. The empty file stays for WebKit to write over, hence allow_overwrite
    // below.
    g_close(fd, nullptr);
    chosen_ = chosen;
    partial_ = std::move(partial);
    // It is registered before any data is written, so a start in place from now on removes it.
    restart_.remove_on_restart(partial_);
    gchar* uri = g_filename_to_uri(partial_.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download_.get(), TRUE);  // the partial file is this job's own
    webkit_download_set_destination(download_.get(), uri);
    g_free(uri);
    return true;
}

void SaveJob::remove_partial() {
    if (partial_.empty()) return;
    g_unlink(partial_.c_str());
    // The file is gone, so a start in place has nothing left to remove.
    restart_.keep_on_restart(partial_);
    partial_.clear();
}

void SaveJob::on_failed(WebKitDownload*, GError*, gpointer data) {
    auto* self = static_cast<SaveJob*>(data);
    // The flag stops on_finished from renaming a failed download's file.
    self->failed_ = true;
    self->close_dialog();
    self->remove_partial();
}

// Emitted last, after "failed" too.
void SaveJob::on_finished(WebKitDownload* download, gpointer data) {
    auto* self = static_cast<SaveJob*>(data);
    // The rename happens only when nothing failed, a partial file exists and the data is whole. It
    // replaces the chosen file, which the dialog had the user confirm. On success partial_ is
    // emptied, so remove_partial below unlinks nothing; otherwise it unlinks the partial file.
    if (!self->failed_ && !self->partial_.empty() && whole(download) &&
        g_rename(self->partial_.c_str(), self->chosen_.c_str()) == 0) {
        self->restart_.keep_on_restart(self->partial_);
        self->partial_.clear();
    }
    self->remove_partial();
    // PageGuard drops done jobs when the next download arrives.
    self->done_ = true;
}

}  // namespace nubeko::gtk
