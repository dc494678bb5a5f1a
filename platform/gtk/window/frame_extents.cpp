// The frame a window manager puts around a top-level window: asked for and read (X11).
#include "platform/gtk/window/frame_extents.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace nubeko::gtk {

// Four 32-bit items are read: left, right, top, bottom. Any other type, format or count gives no
// value.
std::optional<FrameExtents> read_frame_extents(GdkWindow* window) {
    GdkDisplay* display = gdk_window_get_display(window);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // X errors are trapped and dropped, so a window destroyed meanwhile makes the read fail
    // quietly instead of reaching the default error handler.
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window),
                                          gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"), 0, 4,
                                          False, XA_CARDINAL, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    std::optional<FrameExtents> extents;
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4) {
        const auto* v = reinterpret_cast<const long*>(data);  // format 32 comes as long
        extents = FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                               static_cast<int>(v[3])};
    }
    // The buffer is freed whether or not its contents were accepted.
    if (data != nullptr) XFree(data);
    return extents;
}

// The request carries no data. It goes to the root window with the redirect and notify masks,
// where the window manager listens.
void request_frame_extents(GdkWindow* window) {
    GdkScreen* screen = gdk_window_get_screen(window);
    if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
        return;
    GdkDisplay* display = gdk_window_get_display(window);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(window);
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
    event.xclient.format = 32;
    XSendEvent(x, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x);
}

// Only a new value counts; a deleted property is not an answer.
bool is_frame_extents_change(const GdkEventProperty& event) {
    return event.state == GDK_PROPERTY_NEW_VALUE && event.atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS");
}

}  // namespace nubeko::gtk
