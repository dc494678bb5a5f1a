// The page keeper: keeps the pane's page alive.
// Left to itself, WebKitGTK leaves a view whose page process ended (a crash,
// the out-of-memory killer, the memory bound, any signal) frozen on its last
// picture for good, never notices a page whose script does not yield (its
// process burns a core for as long as the program runs), and can lose a
// navigation asked for while it still starts the one before, leaving the view
// empty.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/keeper_rules.hpp"
#include "browser/page_rules.hpp"
#include "platform/gtk/engine/restart_in_place.hpp"
#include "platform/gtk/gobject_ref.hpp"

namespace nubeko::gtk {

// Wires the view's signals and the look at its page processes to the
// keeper's rules (KeeperRules), and carries out what they decide: loading
// the page again, the program's notice (in the view, or without the engine in
// the pane's place), asking the page whether it is alive, ending it.
class PageKeeper {
public:
    // The gate tells when the page waits on a dialog of the program's
    // (printing). The notice without the engine is placed in `pane`, over the
    // view. A restart in place carries the rules' state: what it brought
    // decides what the program's first navigation loads.
    PageKeeper(WebKitWebView* view, const UserActionGate& gate, GtkWidget* pane, RestartInPlace& restart);
    PageKeeper(const PageKeeper&) = delete;
    PageKeeper& operator=(const PageKeeper&) = delete;
    ~PageKeeper();

    // The program asks for a page: handed to the engine once it has started
    // the one before. While the notice is on show, nothing is loaded.
    void navigate(std::string address);
    // Once a second: the share of a core the busiest page process used.
    void looked(double busiest_share);
    // What takes the focus: the view, or the notice's button in its place.
    GtkWidget* focus_widget() const;
    // A page's dialog (alert, confirm, prompt, the leave-page question) is open.
    bool script_dialog_open() const { return rules_.script_dialog_open(); }

private:
    using Action = KeeperRules::Action;

    static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                   gpointer self);
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
    static void on_child_removed(GtkContainer* view, GtkWidget* child, gpointer self);
    static void on_answer(GObject* view, GAsyncResult* result, gpointer question);
    static void on_notice_button(GtkButton* button, gpointer self);

    void act(Action action);
    void carry();
    void load(const std::string& address);
    std::string page_to_load() const;
    void show_native_notice();

    WebKitWebView* view_;
    const UserActionGate& gate_;
    GtkWidget* pane_;
    std::string start_page_;  // the address the program asked for last
    std::string asked_last_;  // the address handed to the engine last, by the program or the keeper
    KeeperRules rules_;
    RestartInPlace& restart_;
    std::optional<Action> restarted_;  // a restart's action, until the program's first navigation
    NavigationOrder order_;
    std::vector<Connection> connections_;
    Ref<GCancellable> questions_;         // cancelled with the keeper: a late answer finds nothing
    GtkWidget* native_notice_ = nullptr;  // in the pane, once shown
    GtkWidget* notice_button_ = nullptr;
};

}  // namespace nubeko::gtk
