// A countdown of the Win32 backend: a timer on the main window.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/platform.hpp"
#include "platform/win32/window.hpp"

namespace nubeko::win32 {

// A Win32 timer on a top-level window; WM_TIMER never queues up.
class Countdown final : public NativeCountdown {
public:
    Countdown(TopLevelWindow& owner, std::function<void()> expired);
    Countdown(const Countdown&) = delete;
    Countdown& operator=(const Countdown&) = delete;
    ~Countdown() override;

    void start(int period_ms) override;
    void cancel() override;
    void expire() { expired_(); }

private:
    TopLevelWindow& owner_;
    std::function<void()> expired_;
    UINT_PTR id_;
};

}  // namespace nubeko::win32
