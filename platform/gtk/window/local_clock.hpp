// The local wall clock on Linux, in the system's current time zone.
#pragma once

#include "platform/platform.hpp"

namespace nubeko::gtk {

// Now, to the whole second, in the zone of this moment: TZ when set, else the
// system's zone file, looked at again on every read so that a zone changed
// while the program runs shows at once (one stat of the file).
LocalTime read_local_clock();

}  // namespace nubeko::gtk
