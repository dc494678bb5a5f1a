// The frame a window manager puts around a top-level window (X11).
#pragma once

#include <gdk/gdk.h>

#include <optional>

namespace nubeko::gtk {

struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

// The window's _NET_FRAME_EXTENTS, when the window manager has set them.
std::optional<FrameExtents> read_frame_extents(GdkWindow* window);

// Asks the window manager what frame it will put around the (still unmapped)
// window, without waiting for the answer, which comes as a change of the
// window's _NET_FRAME_EXTENTS. Nothing is asked where no window manager
// answers such a request.
void request_frame_extents(GdkWindow* window);

// Whether a property change of a window is the window manager's answer.
bool is_frame_extents_change(const GdkEventProperty& event);

}  // namespace nubeko::gtk
