// The seam's web view on GTK: the engine's view, with its page guard and its page keeper.
// A WebKitGTK view covering its child area.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/gtk/engine/restart_in_place.hpp"
#include "platform/gtk/engine/web_engine.hpp"
#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/keeper/page_keeper.hpp"
#include "platform/gtk/policy/page_guard.hpp"
#include "platform/gtk/window/child_area.hpp"
#include "platform/platform.hpp"

namespace nubeko::gtk {

// It tells the window what holds keys inside it: the view's input method
// while it composes, the page's dialog while it is open.
class WebView final : public NativeWebView, private KeyHolders {
public:
    // nullptr when WebKit makes no view.
    static std::unique_ptr<WebView> create(ChildArea& area, Size size, WebEngine& engine, RestartInPlace& restart);
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;
    ~WebView() override;

    void focus() override;
    bool set_offline(bool) override { return false; }  // no such switch in WebKit
    bool set_silent(bool) override { return false; }   // no such switch in WebKit
    bool set_text_size(int level) override;
    void navigate(std::string_view address) override;

private:
    WebView(GtkWidget* view, ChildArea& area, WebEngine& engine, RestartInPlace& restart);
    WebKitWebView* view() const { return WEBKIT_WEB_VIEW(view_.get()); }

    bool composing() const override { return composing_; }
    bool page_dialog_open() const override { return keeper_->script_dialog_open(); }
    static void on_preedit_started(WebKitInputMethodContext*, gpointer self);
    static void on_preedit_changed(WebKitInputMethodContext* context, gpointer self);
    static void on_preedit_finished(WebKitInputMethodContext*, gpointer self);

    WebEngine& engine_;
    TopLevelWindow& window_;
    OwnedWidget view_;
    std::optional<PageGuard> guard_;
    std::optional<PageKeeper> keeper_;
    bool composing_ = false;
    std::vector<Connection> input_method_;
};

}  // namespace nubeko::gtk
