// The session environment: the display variables taken over, and given back to what is launched.
#include "platform/gtk/engine/session_environment.hpp"

namespace nubeko::gtk {

SessionEnvironment SessionEnvironment::take_over() {
    SessionEnvironment environment;
    for (Variable& v : environment.variables_) {
        if (const char* value = g_getenv(v.name)) v.session = value;
        if (v.ours != nullptr)
            g_setenv(v.name, v.ours, TRUE);
        else
            g_unsetenv(v.name);
    }
    return environment;
}

void SessionEnvironment::restore_in(GAppLaunchContext* context) const {
    for (const Variable& v : variables_) {
        if (v.session)
            g_app_launch_context_setenv(context, v.name, v.session->c_str());
        else
            g_app_launch_context_unsetenv(context, v.name);
    }
}

}  // namespace nubeko::gtk
