// The seam's web view on GTK: the engine's view with its guard and keeper, ended in order.
#include "platform/gtk/web_view.hpp"

#include <string>

#include "browser/text_size.hpp"

namespace nubeko::gtk {

std::unique_ptr<WebView> WebView::create(ChildArea& area, Size size, WebEngine& engine, RestartInPlace& restart) {
    GtkWidget* view = engine.new_view();
    if (view == nullptr) return nullptr;
    gtk_widget_set_size_request(view, size.width, size.height);
    std::unique_ptr<WebView> web_view(new WebView(view, area, engine, restart));
    gtk_fixed_put(GTK_FIXED(area.widget()), view, 0, 0);
    gtk_widget_show(view);
    return web_view;
}

WebView::WebView(GtkWidget* view, ChildArea& area, WebEngine& engine, RestartInPlace& restart)
    : engine_(engine), window_(area.window()), view_(view) {
    guard_.emplace(engine, this->view(), restart);
    keeper_.emplace(this->view(), guard_->gate(), area.widget(), restart);
    engine.watch_pages([this](double busiest_share) { keeper_->looked(busiest_share); });
    // The view's own input method: the one that composes in its fields. An
    // input method that takes keys before GTK delivers them (as some
    // frameworks' modules do) needs nothing from the window.
    if (WebKitInputMethodContext* context = webkit_web_view_get_input_method_context(this->view())) {
        input_method_.emplace_back(context, "preedit-started", G_CALLBACK(on_preedit_started), this);
        input_method_.emplace_back(context, "preedit-changed", G_CALLBACK(on_preedit_changed), this);
        input_method_.emplace_back(context, "preedit-finished", G_CALLBACK(on_preedit_finished), this);
    }
    window_.set_key_holders(this);
}

// In this order: the window asks no more; the engine's looks stop reaching
// the keeper; the keeper goes, so that the guard's ending of the page is no
// crash to it; the guard ends the page process while the view is whole; then
// the view.
WebView::~WebView() {
    window_.set_key_holders(nullptr);
    input_method_.clear();
    engine_.watch_pages(nullptr);
    keeper_.reset();
    guard_.reset();
}

void WebView::on_preedit_started(WebKitInputMethodContext*, gpointer self) {
    static_cast<WebView*>(self)->composing_ = true;
}

// An input method may change its text without saying it started: a
// composition is open while it shows any.
void WebView::on_preedit_changed(WebKitInputMethodContext* context, gpointer self) {
    gchar* text = nullptr;
    webkit_input_method_context_get_preedit(context, &text, nullptr, nullptr);
    if (text != nullptr && text[0] != '\0') static_cast<WebView*>(self)->composing_ = true;
    g_free(text);
}

void WebView::on_preedit_finished(WebKitInputMethodContext*, gpointer self) {
    static_cast<WebView*>(self)->composing_ = false;
}

void WebView::focus() { gtk_widget_grab_focus(keeper_->focus_widget()); }

// Text-only zoom.
bool WebView::set_text_size(int level) {
    if (level < 0 || level > largest_text_size) return false;
    webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(view()), TRUE);
    webkit_web_view_set_zoom_level(view(), text_scales[static_cast<std::size_t>(level)]);
    return true;
}

void WebView::navigate(std::string_view address) { keeper_->navigate(std::string(address)); }

}  // namespace nubeko::gtk
