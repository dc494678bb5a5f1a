// The embedded web view of the GTK backend: a WebKitGTK view covering its
// child area.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/gtk/child_area.hpp"
#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/page_guard.hpp"
#include "platform/gtk/page_keeper.hpp"
#include "platform/gtk/web_engine.hpp"
#include "platform/platform.hpp"

namespace nubeko::gtk {

class WebView final : public NativeWebView {
public:
    // nullptr when WebKit makes no view.
    static std::unique_ptr<WebView> create(ChildArea& area, Size size, WebEngine& engine);

    void focus() override;
    bool set_offline(bool) override { return false; }  // no such switch in WebKit
    bool set_silent(bool) override { return false; }   // no such switch in WebKit
    bool set_text_size(int level) override;
    void navigate(std::string_view address) override;

private:
    WebView(GtkWidget* view, WebEngine& engine)
        : view_(view), guard_(engine, WEBKIT_WEB_VIEW(view)), keeper_(WEBKIT_WEB_VIEW(view), guard_.gate()) {}
    WebKitWebView* view() const { return WEBKIT_WEB_VIEW(view_.get()); }

    OwnedWidget view_;
    PageGuard guard_;    // destroyed before the view, while it is whole
    PageKeeper keeper_;  // destroyed first: the guard's ending of the page is no crash
};

}  // namespace nubeko::gtk
