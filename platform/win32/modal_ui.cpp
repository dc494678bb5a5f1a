#include "platform/win32/modal_ui.hpp"

#include <utility>

#include "platform/win32/window.hpp"

namespace nubeko::win32 {

void ModalUi::dispatch(const MSG& message) {
    const MSG* const outer = outermost_;
    if (depth_++ == 0) outermost_ = &message;
    DispatchMessageW(&message);
    outermost_ = outer;
    if (--depth_ > 0 || waiting_ == nullptr || waiting_->modal_ui_running()) return;
    // Nothing may touch the window afterwards: the main window may destroy it.
    std::exchange(waiting_, nullptr)->events().modal_ui_ended();
}

void ModalUi::enable_modeless(bool enable) {
    if (!enable)
        ++modeless_disabled_;
    else if (modeless_disabled_ > 0)
        --modeless_disabled_;
}

// Inside the event loop's dispatch of anything but the close request itself, a
// close request came from a nested loop (a dialog's, a menu's, the control's),
// or was sent from the handling of another message (the close box's
// SC_CLOSE): either way, the loop carries it out as soon as that dispatch has
// returned.
bool ModalUi::running_over(HWND window) const {
    if (modeless_disabled_ > 0 || !IsWindowEnabled(window)) return true;
    if (depth_ == 0) return false;
    return outermost_->hwnd != window || outermost_->message != WM_CLOSE;
}

void ModalUi::forget(const TopLevelWindow& window) {
    if (waiting_ == &window) waiting_ = nullptr;
}

}  // namespace nubeko::win32
