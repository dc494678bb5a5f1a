// A countdown of the GTK backend: its GLib timeout armed, fired and cancelled.
#include "platform/gtk/window/countdown.hpp"

namespace nubeko::gtk {

// Whole seconds go on GLib's timers of seconds, which all fire in one wake-up
// of the program each second: the caption's and the page memory watch's.
void Countdown::start(int period_ms) {
    cancel();
    const auto period = static_cast<guint>(period_ms);
    source_ = period % 1000 == 0 ? g_timeout_add_seconds(period / 1000, on_expired, this)
                                 : g_timeout_add(period, on_expired, this);
}

void Countdown::cancel() {
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
}

// The handler may cancel, re-arm or destroy this countdown.
gboolean Countdown::on_expired(gpointer self) {
    static_cast<Countdown*>(self)->expired_();
    return G_SOURCE_CONTINUE;
}

}  // namespace nubeko::gtk
