// The session environment: the session settled before anything else runs.
// The program never changes its own environment once it has started (a thread
// of a library, of the engine, of a preloaded library may be reading it), so
// where the environment must change, the program starts itself again, at
// once, in the changed one (see app/session_rules).
#pragma once

#include <gio/gio.h>

#include <vector>

#include "app/session_rules.hpp"

namespace nubeko::gtk {

class SessionEnvironment {
public:
    // The first step of the program, before anything can start a thread:
    // looks at the session's buses and starts the program again in the
    // environment the session rules ask for, saying once what was left out
    // and why. Returns where nothing is to change (or the program cannot
    // start again: it then runs on as it was started).
    static SessionEnvironment settle();

    // Gives a program started through the context the session's own values.
    void restore_in(GAppLaunchContext* context) const;

private:
    std::vector<Setting> session_values_;
};

}  // namespace nubeko::gtk
