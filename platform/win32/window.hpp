// The main window of the Win32 backend, its window class and icons.
#pragma once

#include <windows.h>

#include <map>
#include <memory>

#include "platform/platform.hpp"
#include "platform/win32/modal_ui.hpp"

namespace nubeko::win32 {

// A registered window class, unregistered when it goes.
class WindowClass {
public:
    WindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure, HBRUSH background);
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;
    ~WindowClass();
    // Zero when registering failed, in which case the destructor unregisters nothing.
    ATOM atom() const { return atom_; }

private:
    HINSTANCE instance_;
    ATOM atom_;
};

class Icon {
public:
    explicit Icon(HICON handle) : handle_(handle) {}
    Icon(const Icon&) = delete;
    Icon& operator=(const Icon&) = delete;
    // A null handle, as from a failed LoadImageW, is not destroyed.
    ~Icon() {
        if (handle_ != nullptr) DestroyIcon(handle_);
    }
    HICON get() const { return handle_; }

private:
    HICON handle_;
};

class Countdown;

class TopLevelWindow final : public NativeWindow {
public:
    // Binds the HWND to its object through GWLP_USERDATA at WM_NCCREATE and unbinds it at
    // WM_NCDESTROY; unbound windows get default handling.
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    static std::unique_ptr<TopLevelWindow> create(const WindowClass& window_class, HINSTANCE instance,
                                                  const WindowSettings& settings, Rect outer, WindowEvents& events,
                                                  ModalUi& modal_ui);
    // The top-level window of ours that `hwnd` is or lies inside, if any.
    static TopLevelWindow* containing(const WindowClass& window_class, HWND hwnd);
    TopLevelWindow(const TopLevelWindow&) = delete;
    TopLevelWindow& operator=(const TopLevelWindow&) = delete;
    ~TopLevelWindow() override;

    Size outer_size() const override;
    void set_outer_size(Size size) override;
    void set_title(std::string_view text) override;
    void show_activated() override;
    void request_close() override;
    bool restore_saved_focus() override;
    // True while the control has modeless UI disabled, while the window is disabled, or while a
    // nested loop runs inside a dispatch other than this window's WM_CLOSE.
    bool modal_ui_running() const override { return modal_ui_.running_over(hwnd_); }

    HWND handle() const { return hwnd_; }
    WindowEvents& events() const { return events_; }
    UINT_PTR add_countdown(Countdown& countdown);
    void remove_countdown(UINT_PTR id);

private:
    TopLevelWindow(WindowEvents& events, ModalUi& modal_ui) : events_(events), modal_ui_(modal_ui) {}
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void expire(UINT_PTR id);

    WindowEvents& events_;
    ModalUi& modal_ui_;
    // Null until WM_NCCREATE, and null again after WM_NCDESTROY.
    HWND hwnd_ = nullptr;
    // The child that had the focus at the last deactivation; restore_saved_focus checks that it is
    // still a live child.
    HWND saved_focus_ = nullptr;
    std::unique_ptr<Icon> large_icon_;
    std::unique_ptr<Icon> small_icon_;
    // Maps timer ids to their countdowns, so that a WM_TIMER id finds the countdown to expire;
    // countdowns add and remove themselves.
    std::map<UINT_PTR, Countdown*> countdowns_;
    // Ids start at 1 and are never reused within one window.
    UINT_PTR next_timer_id_ = 1;
};

}  // namespace nubeko::win32
