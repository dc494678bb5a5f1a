// Checks of the control's container (platform/win32/control_site), called as
// the control calls it, against what COM and OLE document for a container.
// Prints "ok" or "FAIL" and what, one line a check, then "checked N"; the
// status is the number of failures. Run under Wine by the Linux build's checks.
#include <windows.h>
#include <ole2.h>

#include <cstddef>
#include <cstdio>

#include "platform/win32/com_ptr.hpp"
#include "platform/win32/control_site.hpp"
#include "platform/win32/modal_ui.hpp"

namespace {

using nubeko::win32::ComPtr;

int checks = 0;
int failures = 0;

void check(bool ok, const char* what) {
    ++checks;
    if (!ok) ++failures;
    std::printf("%s %s\n", ok ? "ok" : "FAIL", what);
}

// The frame and the frame information as the control asks for them.
HRESULT window_context(IOleInPlaceSite& site, ComPtr<IOleInPlaceFrame>& frame, OLEINPLACEFRAMEINFO& info) {
    IOleInPlaceFrame* given = nullptr;
    IOleInPlaceUIWindow* document = nullptr;
    RECT position{};
    RECT clip{};
    const HRESULT result = site.GetWindowContext(&given, &document, &position, &clip, &info);
    frame = ComPtr<IOleInPlaceFrame>(given);
    if (document != nullptr) document->Release();
    return result;
}

}  // namespace

int wmain() {
    if (FAILED(OleInitialize(nullptr))) return std::puts("FAIL OleInitialize"), 1;
    const HWND top = CreateWindowExW(0, L"STATIC", L"container", WS_OVERLAPPEDWINDOW, 0, 0, 800, 720, nullptr, nullptr,
                                     nullptr, nullptr);
    const HWND area = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD, 0, 0, 792, 688, top, nullptr, nullptr, nullptr);
    if (top == nullptr || area == nullptr) return std::puts("FAIL no windows"), 1;
    {
        nubeko::win32::ModalUi modal_ui;
        ComPtr<IOleClientSite> client = nubeko::win32::make_control_site(area, {792, 688}, modal_ui);

        check(client->QueryInterface(IID_IOleInPlaceSite, nullptr) == E_POINTER,
              "the site's QueryInterface without an out-pointer: E_POINTER");
        ComPtr<IOleInPlaceSite> site;
        check(client->QueryInterface(IID_IOleInPlaceSite, site.put()) == S_OK && site, "the site is in-place");
        if (!site) return std::printf("checked %d\n", checks), failures;

        // A caller with an older, shorter structure: nothing past its cb is written.
        OLEINPLACEFRAMEINFO short_info{};
        short_info.cb = offsetof(OLEINPLACEFRAMEINFO, haccel);
        short_info.haccel = reinterpret_cast<HACCEL>(static_cast<INT_PTR>(0x1234));
        short_info.cAccelEntries = 77;
        ComPtr<IOleInPlaceFrame> frame;
        check(window_context(*site.get(), frame, short_info) == S_OK && frame, "GetWindowContext with a short cb");
        check(short_info.hwndFrame == top && !short_info.fMDIApp, "the frame window within cb is filled in");
        check(short_info.haccel == reinterpret_cast<HACCEL>(static_cast<INT_PTR>(0x1234)) &&
                  short_info.cAccelEntries == 77,
              "nothing past cb is written");
        OLEINPLACEFRAMEINFO info{};
        info.cb = sizeof info;
        info.cAccelEntries = 77;
        check(window_context(*site.get(), frame, info) == S_OK && info.hwndFrame == top && info.haccel == nullptr &&
                  info.cAccelEntries == 0 && info.cb == sizeof info,
              "GetWindowContext with the whole structure: no accelerators");
        if (!frame) return std::printf("checked %d\n", checks), failures;

        check(frame->QueryInterface(IID_IOleInPlaceFrame, nullptr) == E_POINTER,
              "the frame's QueryInterface without an out-pointer: E_POINTER");
        check(frame->SetBorderSpace(nullptr) == S_OK, "SetBorderSpace(NULL): S_OK");
        const BORDERWIDTHS zero{0, 0, 0, 0};
        check(frame->SetBorderSpace(&zero) == S_OK, "SetBorderSpace of zero widths: S_OK");
        const BORDERWIDTHS tool_bar{0, 24, 0, 0};
        check(frame->SetBorderSpace(&tool_bar) == OLE_E_INVALIDRECT, "SetBorderSpace of a tool bar: no room");

        // EnableModeless as the control calls it around its modal UI.
        frame->EnableModeless(FALSE);
        frame->EnableModeless(FALSE);
        frame->EnableModeless(TRUE);
        check(modal_ui.running_over(top), "nested EnableModeless(FALSE): modal until the last TRUE");
        frame->EnableModeless(TRUE);
        check(!modal_ui.running_over(top), "EnableModeless(TRUE) as often as FALSE: modal UI over");
        frame->EnableModeless(TRUE);
        frame->EnableModeless(FALSE);
        check(modal_ui.running_over(top), "an unbalanced TRUE does not cancel a later FALSE");
        // The control released in the middle of its modal UI.
        frame.reset();
        site.reset();
        client.reset();
        check(!modal_ui.running_over(top), "a released frame leaves no modal UI behind");
    }
    DestroyWindow(top);
    OleUninitialize();
    std::printf("checked %d\n", checks);
    return failures;
}
