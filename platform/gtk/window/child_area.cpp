// A child area of the GTK backend: a box of its own in the main window's client area.
#include "platform/gtk/window/child_area.hpp"

namespace nubeko::gtk {
namespace {

gboolean paint_white(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    return FALSE;  // then the children
}

}  // namespace

ChildArea::ChildArea(TopLevelWindow& parent, Rect place) : window_(parent), area_(gtk_fixed_new()) {
    gtk_widget_set_size_request(area_.get(), place.width, place.height);
    g_signal_connect(area_.get(), "draw", G_CALLBACK(paint_white), nullptr);
    gtk_layout_put(GTK_LAYOUT(parent.client()), area_.get(), place.x, place.y);
}

}  // namespace nubeko::gtk
