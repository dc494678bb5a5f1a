// A save job: one download a page was allowed to start.
// The user places it in a save dialog, or it is cancelled. Left to itself,
// WebKitGTK saves into the user's folders without asking, and removes a file of
// the same name when such a save fails.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/page_rules.hpp"
#include "platform/gtk/engine/restart_in_place.hpp"
#include "platform/gtk/gobject_ref.hpp"

namespace nubeko::gtk {

// The download is written to a partial file of its own next to the chosen one,
// which takes the chosen name only once complete; a failed or cancelled
// download removes that partial file and nothing else. The dialog counts as
// the view's one open dialog in its gate. A start in place, which ends the
// download, removes the partial file too.
class SaveJob {
public:
    SaveJob(WebKitWebView* view, UserActionGate& gate, WebKitDownload* download, RestartInPlace& restart);
    SaveJob(const SaveJob&) = delete;
    SaveJob& operator=(const SaveJob&) = delete;
    ~SaveJob();  // cancels a download not yet done

    bool done() const { return done_; }

private:
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer self);
    static void on_response(GtkDialog* dialog, gint response, gpointer self);
    static void on_failed(WebKitDownload* download, GError* error, gpointer self);
    static void on_finished(WebKitDownload* download, gpointer self);

    void open_dialog(const char* suggested_name);
    void close_dialog();
    bool start_writing(const char* chosen);
    void remove_partial();

    WebKitWebView* view_;
    UserActionGate& gate_;
    RestartInPlace& restart_;
    Ref<WebKitDownload> download_;
    std::vector<Connection> connections_;
    std::optional<Ref<GtkWidget>> dialog_;
    std::optional<Connection> response_;
    std::string chosen_;
    std::string partial_;
    bool failed_ = false;
    bool done_ = false;
};

}  // namespace nubeko::gtk
