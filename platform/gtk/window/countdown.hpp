// A countdown of the GTK backend: a GLib timeout on the main context.
#pragma once

#include <glib.h>

#include <functional>

#include "platform/platform.hpp"

namespace nubeko::gtk {

class Countdown final : public NativeCountdown {
public:
    explicit Countdown(std::function<void()> expired) : expired_(std::move(expired)) {}
    Countdown(const Countdown&) = delete;
    Countdown& operator=(const Countdown&) = delete;
    ~Countdown() override { cancel(); }

    void start(int period_ms) override;
    void cancel() override;

private:
    static gboolean on_expired(gpointer self);

    std::function<void()> expired_;
    guint source_ = 0;
};

}  // namespace nubeko::gtk
