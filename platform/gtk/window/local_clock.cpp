// The local wall clock on Linux: now, to the second, in the zone of the moment.
#include "platform/gtk/window/local_clock.hpp"

#include <ctime>

namespace nubeko::gtk {

LocalTime read_local_clock() {
    const std::time_t now = std::time(nullptr);
    // localtime_r keeps the zone it first loaded; tzset looks again.
    tzset();
    std::tm t{};
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace nubeko::gtk
