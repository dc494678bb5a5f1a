#include "platform/gtk/web_view.hpp"

#include <array>
#include <string>

namespace nubeko::gtk {

std::unique_ptr<WebView> WebView::create(ChildArea& area, Size size, WebEngine& engine) {
    GtkWidget* view = engine.new_view();
    if (view == nullptr) return nullptr;
    std::unique_ptr<WebView> web_view(new WebView(view, engine));
    gtk_widget_set_size_request(view, size.width, size.height);
    gtk_fixed_put(GTK_FIXED(area.widget()), view, 0, 0);
    gtk_widget_show(view);
    return web_view;
}

void WebView::focus() { gtk_widget_grab_focus(view_.get()); }

// Text-only zoom; level 2 is 100 %.
bool WebView::set_text_size(int level) {
    static constexpr std::array<double, 5> scales{0.5, 0.75, 1.0, 1.25, 1.5};
    if (level < 0 || level >= static_cast<int>(scales.size())) return false;
    webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(view()), TRUE);
    webkit_web_view_set_zoom_level(view(), scales[static_cast<std::size_t>(level)]);
    return true;
}

void WebView::navigate(std::string_view address) {
    std::string text(address);
    webkit_web_view_load_uri(view(), text.c_str());
    keeper_.navigating_to(std::move(text));
}

}  // namespace nubeko::gtk
