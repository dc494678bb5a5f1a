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
    : engine_(engine), view_(view) {
    guard_.emplace(engine, this->view());
    keeper_.emplace(this->view(), guard_->gate(), area.widget(), restart);
    engine.watch_pages([this](double busiest_share) { keeper_->looked(busiest_share); });
}

// In this order: the engine's looks stop reaching the keeper; the keeper goes,
// so that the guard's ending of the page is no crash to it; the guard ends the
// page process while the view is whole; then the view.
WebView::~WebView() {
    engine_.watch_pages(nullptr);
    keeper_.reset();
    guard_.reset();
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
