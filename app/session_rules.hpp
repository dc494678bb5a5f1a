// What the program hands the web engine of the session it was started in.
//
// The engine runs its page processes in a sandbox and proxies the session bus
// and the accessibility bus into it. It ends the whole program when that
// proxy cannot start, which a bus left over from an ended login does (its
// folder is gone). So the program looks at the session once, before anything
// of the engine runs, and hands the engine only the parts of it that work:
// a part that cannot be used is left out, and the program says so once.
//
// These rules only decide; the platform finds what they decide on and makes
// the environment they ask for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubeko {

// A bus as a connection to it went: none (nothing to connect to), usable
// (it accepted the connection and greeted this program), unusable.
enum class BusState { none, usable, unusable };

struct BusFound {
    BusState state = BusState::none;
    std::string address;
    std::string why;  // for an unusable bus: what went wrong
};

// The session as the program found it: the variables the engine and the
// toolkit read (an unset one is empty), and the buses behind them.
struct SessionFound {
    std::optional<std::string> session_bus_variable;    // DBUS_SESSION_BUS_ADDRESS
    std::optional<std::string> accessibility_variable;  // AT_SPI_BUS_ADDRESS, when not empty
    std::optional<std::string> gdk_backend;             // GDK_BACKEND
    std::optional<std::string> gdk_scale;               // GDK_SCALE
    std::optional<std::string> wayland_display;         // WAYLAND_DISPLAY
    // The session bus: the variable's, or, where it is unset, the one the
    // engine's libraries find by themselves.
    BusFound session;
    // The accessibility bus the engine would proxy: the variable's, or the
    // one the session bus names.
    BusFound accessibility;
};

// A variable of the environment: set to a value, or unset.
struct Setting {
    std::string name;
    std::optional<std::string> value;
    friend bool operator==(const Setting&, const Setting&) = default;
};

struct SessionPlan {
    std::vector<Setting> changes;  // to the environment the program and the engine run in
    std::string notice;            // one line for standard error, or empty
};

SessionPlan plan_session(const SessionFound& found);

using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// Whether the environment is one a start made by these rules: such a start
// looks at the session no more.
bool session_settled(const Lookup& environment);

// The variables a start in the changed environment gets: the changes and,
// so that a program started for the desktop gets the session's own values
// back, a note of what they replaced.
std::vector<Setting> settled_environment(const std::vector<Setting>& changes, const Lookup& original);

// The session's own values of what was changed, read back from a settled
// start's environment, with the note itself unset.
std::vector<Setting> session_values(const Lookup& environment);

}  // namespace nubeko
