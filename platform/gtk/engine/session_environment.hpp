// The session environment: the display variables, the program's own and the session's.
// The program runs on X11 at a scale of 1, and so do the page processes, which
// inherit its environment. A program it hands an address to belongs to the
// desktop, not to this window: it gets the session's own values back.
#pragma once

#include <gio/gio.h>

#include <array>
#include <optional>
#include <string>

namespace nubeko::gtk {

class SessionEnvironment {
public:
    // Notes the session's values, then sets the program's own.
    static SessionEnvironment take_over();

    // Gives a program started through the context the session's values.
    void restore_in(GAppLaunchContext* context) const;

private:
    struct Variable {
        const char* name;
        const char* ours;  // null: unset
        std::optional<std::string> session;
    };
    std::array<Variable, 3> variables_{{
        {"GDK_SCALE", "1", {}},        // geometry is in pixels, whatever the display's scale
        {"GDK_BACKEND", "x11", {}},    // placing a window needs X11 (XWayland in a Wayland session)
        {"WAYLAND_DISPLAY", nullptr, {}},
    }};
};

}  // namespace nubeko::gtk
