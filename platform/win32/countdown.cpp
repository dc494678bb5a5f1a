/*
 * Each countdown takes a timer id from its window when built, arms or kills that window's Win32
 * timer under the id, and cancels, then unregisters, when destroyed.
 */
#include "platform/win32/countdown.hpp"

namespace nubeko::win32 {

Countdown::Countdown(TopLevelWindow& owner, std::function<void()> expired)
    : owner_(owner), expired_(std::move(expired)), id_(owner.add_countdown(*this)) {}

Countdown::~Countdown() {
    cancel();
    owner_.remove_countdown(id_);
}

void Countdown::start(int period_ms) { SetTimer(owner_.handle(), id_, static_cast<UINT>(period_ms), nullptr); }

void Countdown::cancel() { KillTimer(owner_.handle(), id_); }

}  // namespace nubeko::win32
