// Keeps the pane's page alive. Left to itself, WebKitGTK leaves a view whose
// page process ended (a crash, the out-of-memory killer, the memory bound, any
// signal) frozen on its last picture for good, and never notices a page whose
// script does not yield: its process burns a core for as long as the program
// runs.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/page_rules.hpp"

namespace nubeko::gtk {

// A page process that ended without the program ending it is replaced: the
// page on show is loaded again at once, a few times a minute (ReloadBudget),
// after which the program's own notice is shown until the user asks for the
// page again. A page process that has not answered for 10 s is ended and
// replaced the same way; while the page waits for the user (a script's
// dialog, printing) its silence does not count.
class PageKeeper {
public:
    // The gate tells when the page waits on a dialog of the program's
    // (printing): its silence is then no hang.
    PageKeeper(WebKitWebView* view, const UserActionGate& gate);
    PageKeeper(const PageKeeper&) = delete;
    PageKeeper& operator=(const PageKeeper&) = delete;
    ~PageKeeper();

    // The address the pane last set: what is loaded again when no web page is
    // on show yet.
    void navigating_to(std::string address) { start_page_ = std::move(address); }

private:
    static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
    static gboolean on_tick(gpointer self);
    static void on_answer(GObject* view, GAsyncResult* result, gpointer probe);

    void load_again();
    void ask();

    WebKitWebView* view_;
    const UserActionGate& gate_;
    std::string start_page_;
    ReloadBudget budget_;
    std::vector<Connection> connections_;
    bool process_up_ = false;       // a page has been committed since the process started
    bool ending_hung_ = false;      // the program is ending the process itself
    bool dialog_open_ = false;      // a script's dialog was shown since the last answer
    std::optional<gint64> asked_at_;  // the question not yet answered, in monotonic microseconds
    gint64 answered_at_ = 0;
    Ref<GCancellable> probe_;       // cancelled with the keeper: a late answer finds nothing
    guint tick_ = 0;
};

}  // namespace nubeko::gtk
