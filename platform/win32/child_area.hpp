// A child area of the Win32 backend: a plain child window of the main window.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/platform.hpp"
#include "platform/win32/window.hpp"

namespace nubeko::win32 {

class ChildArea final : public NativeChildArea {
public:
    static std::unique_ptr<ChildArea> create(const WindowClass& window_class, HINSTANCE instance, HWND parent,
                                             Rect place);
    ChildArea(const ChildArea&) = delete;
    ChildArea& operator=(const ChildArea&) = delete;
    ~ChildArea() override { DestroyWindow(hwnd_); }

    void show() override { ShowWindow(hwnd_, SW_SHOW); }
    HWND handle() const { return hwnd_; }

private:
    explicit ChildArea(HWND hwnd) : hwnd_(hwnd) {}
    HWND hwnd_;
};

}  // namespace nubeko::win32
