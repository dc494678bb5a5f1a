// The in-place container the WebBrowser control is embedded in: its site,
// which covers the child area, and its frame, the main window.
#pragma once

#include <windows.h>
#include <oleidl.h>

#include "platform/platform.hpp"
#include "platform/win32/com_ptr.hpp"
#include "platform/win32/modal_ui.hpp"

namespace nubeko::win32 {

// The control's client site, also its in-place site, over `area` at `size`;
// its frame reports the control's modal UI to `modal_ui`.
ComPtr<IOleClientSite> make_control_site(HWND area, Size size, ModalUi& modal_ui);

}  // namespace nubeko::win32
