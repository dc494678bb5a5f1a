/*
 * Creates a hidden child window of the given window class at a place relative to the parent's
 * client area, and wraps it so it is destroyed with the ChildArea.
 */
#include "platform/win32/child_area.hpp"

namespace nubeko::win32 {

std::unique_ptr<ChildArea> ChildArea::create(const WindowClass& window_class, HINSTANCE instance, HWND parent,
                                             Rect place) {
    const HWND hwnd =
        CreateWindowExW(0, MAKEINTATOM(window_class.atom()), nullptr, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                        place.x, place.y, place.width, place.height, parent, nullptr, instance, nullptr);
    // Window creation failed: the caller gets nullptr, as Platform's create functions promise.
    if (hwnd == nullptr) return nullptr;
    return std::unique_ptr<ChildArea>(new ChildArea(hwnd));
}

}  // namespace nubeko::win32
