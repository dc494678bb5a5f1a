// A child area of the GTK backend.
// A white, borderless box placed in the main window's client area.
#pragma once

#include <gtk/gtk.h>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/window/window.hpp"
#include "platform/platform.hpp"

namespace nubeko::gtk {

class ChildArea final : public NativeChildArea {
public:
    ChildArea(TopLevelWindow& parent, Rect place);

    void show() override { gtk_widget_show(area_.get()); }
    GtkWidget* widget() const { return area_.get(); }
    TopLevelWindow& window() const { return window_; }

private:
    TopLevelWindow& window_;
    OwnedWidget area_;
};

}  // namespace nubeko::gtk
