#include "platform/win32/platform.hpp"

#include <float.h>
#include <ole2.h>

#include <string>

#include "platform/win32/child_area.hpp"
#include "platform/win32/countdown.hpp"
#include "platform/win32/web_view.hpp"
#include "platform/win32/wide_text.hpp"

namespace nubeko::win32 {

namespace {

Key key_of(WPARAM virtual_key) {
    switch (virtual_key) {
    case VK_ESCAPE: return Key::escape;
    case VK_TAB: return Key::tab;
    default: return Key::other;
    }
}

bool pressed(int virtual_key) { return GetKeyState(virtual_key) < 0; }

}  // namespace

Win32Platform::Win32Platform(HINSTANCE instance)
    : instance_(instance),
      window_class_(instance, L"Nubeko", TopLevelWindow::procedure, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)),
      area_class_(instance, L"NubekoPane", DefWindowProcW, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))) {}

OleSession::OleSession() : initialised_(SUCCEEDED(OleInitialize(nullptr))) {}

OleSession::~OleSession() {
    if (initialised_) OleUninitialize();
}

void Win32Platform::initialise_component_system() { ole_.emplace(); }

void Win32Platform::shutdown_component_system() { ole_.reset(); }

std::string Win32Platform::program_file() const {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length < name.size()) {
            name.resize(length);
            return to_utf8(name);
        }
        name.resize(name.size() * 2);
    }
}

void Win32Platform::set_working_directory(const std::string& folder) { SetCurrentDirectoryW(to_wide(folder).c_str()); }

void Win32Platform::reset_floating_point() {
    _fpreset();
#if defined(__i386__)
    _controlfp(_PC_64, _MCW_PC);  // x87 precision control exists on 32-bit x86 only
#endif
}

LocalTime Win32Platform::local_time() const {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// The primary display starts at the desktop's origin.
Rect Win32Platform::primary_display() const {
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

std::unique_ptr<NativeWindow> Win32Platform::create_window(const WindowSettings& settings, Rect outer,
                                                           WindowEvents& events) {
    return TopLevelWindow::create(window_class_, instance_, settings, outer, events, modal_ui_);
}

std::unique_ptr<NativeChildArea> Win32Platform::create_child_area(NativeWindow& parent, Rect place) {
    return ChildArea::create(area_class_, instance_, static_cast<TopLevelWindow&>(parent).handle(), place);
}

std::unique_ptr<NativeWebView> Win32Platform::create_web_view(NativeChildArea& area, Size size) {
    return WebView::create(static_cast<ChildArea&>(area), size, modal_ui_);
}

std::unique_ptr<NativeCountdown> Win32Platform::create_countdown(NativeWindow& owner, std::function<void()> expired) {
    return std::make_unique<Countdown>(static_cast<TopLevelWindow&>(owner), std::move(expired));
}

// Key pre-processing: a key press addressed to one of our top-level windows or
// anything inside it (the control's own windows too) goes to the window first.
// A key it takes is dropped, down and up, before translation, so it never
// reaches its target; the control's own accelerators are never consulted.
//
// Neither a composition nor a page's dialog is ever reported here, since
// neither reaches this loop: while an input method composes, the system hands
// every key to it and posts VK_PROCESSKEY in its place (Key::other, which
// passes); a page's alert, confirm or prompt is a dialog of the control's,
// whose own modal loop takes its keys. A held key's repeats come with bit 30
// of lParam set (the key was down before); the first press after a release
// without it.
bool Win32Platform::taken_by_window(const MSG& message) {
    switch (message.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        TopLevelWindow* window = TopLevelWindow::containing(window_class_, message.hwnd);
        if (window == nullptr) return false;
        KeyPress press;
        press.key = key_of(message.wParam);
        press.modifiers = {pressed(VK_CONTROL), pressed(VK_SHIFT), pressed(VK_MENU)};
        press.repeat = (message.lParam & (LPARAM{1} << 30)) != 0;
        const bool taken = window->events().key_pressed(press);
        key_releases_.pressed(message.wParam, press.repeat, taken);
        return taken;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: return key_releases_.drop_release(message.wParam);
    default: return false;
    }
}

void Win32Platform::dispatch(const MSG& message) {
    if (taken_by_window(message)) return;
    TranslateMessage(&message);
    modal_ui_.dispatch(message);
}

void Win32Platform::process_pending_events() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));  // left for the event loop
            return;
        }
        dispatch(message);
    }
}

void Win32Platform::run_event_loop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) dispatch(message);
}

void Win32Platform::post_quit(int code) { PostQuitMessage(code); }

// The fatal-error stop's box: it may report that memory ran out, so its texts
// are converted on the stack (the core's report fits in 512 bytes). Task-modal,
// still without owner: the program's windows take no input until the user has
// dismissed it.
void Win32Platform::show_error_box(std::string_view title, std::string_view text) {
    wchar_t wide_title[64];
    wchar_t wide_text[512];
    to_wide(title, wide_title);
    to_wide(text, wide_text);
    MessageBoxW(nullptr, wide_text, wide_title, MB_ICONERROR | MB_OK | MB_TASKMODAL);
}

void Win32Platform::end_process(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace nubeko::win32
