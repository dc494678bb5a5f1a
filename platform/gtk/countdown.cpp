#include "platform/gtk/countdown.hpp"

namespace nubeko::gtk {

void Countdown::start(int period_ms) {
    cancel();
    source_ = g_timeout_add(static_cast<guint>(period_ms), on_expired, this);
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
