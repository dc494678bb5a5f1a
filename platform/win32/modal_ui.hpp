// Whether modal UI runs over the main window, as the Win32 backend can tell:
// the control's EnableModeless calls on its frame, the window disabled as a
// modal dialog's owner, and messages handled by a loop nested inside one that
// the program's own event loop dispatches. A close request that comes meanwhile
// is kept by the main window; this tells it when to carry the request out: once
// the event loop's dispatch that held the modal UI has returned.
#pragma once

#include <windows.h>

namespace nubeko::win32 {

class TopLevelWindow;

class ModalUi {
public:
    ModalUi() = default;
    ModalUi(const ModalUi&) = delete;
    ModalUi& operator=(const ModalUi&) = delete;

    // Dispatches a message of the program's own event loop; afterwards, at
    // the outermost level, tells a window whose close request waits that the
    // modal UI is over, if it is.
    void dispatch(const MSG& message);

    // IOleInPlaceFrame::EnableModeless from the control: FALSE while it shows
    // modal UI, TRUE after. Calls may nest.
    void enable_modeless(bool enable);

    bool running_over(HWND window) const;
    // A close request reached `window` while modal UI ran over it.
    void close_waits(TopLevelWindow& window) { waiting_ = &window; }
    // The window goes: nothing more is told to it.
    void forget(const TopLevelWindow& window);

private:
    int depth_ = 0;                   // of the event loop's dispatches
    const MSG* outermost_ = nullptr;  // the message the event loop dispatches
    int modeless_disabled_ = 0;
    TopLevelWindow* waiting_ = nullptr;
};

}  // namespace nubeko::win32
