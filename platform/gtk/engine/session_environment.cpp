// The session environment: the session looked at, settled, and given back to what is launched.
#include "platform/gtk/engine/session_environment.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/gtk/engine/own_start.hpp"

extern char** environ;

namespace nubeko::gtk {
namespace {

// How long one connection to a bus, or one question to it, may take; and
// the whole look at the session, a bound in case the look itself hangs.
constexpr guint bus_answer_ms = 3000;
constexpr int look_ms = 10000;

std::optional<std::string> variable(std::string_view name) {
    if (const char* value = std::getenv(std::string(name).c_str())) return value;
    return std::nullopt;
}

// ---- the look at the buses, in a child process of its own: the D-Bus
// library starts a thread, and none may exist in the program yet.

void tell(int fd, std::string line) {
    for (char& c : line)
        if (c == '\n') c = ' ';
    line += '\n';
    for (std::size_t at = 0; at < line.size();) {
        const ssize_t n = write(fd, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// Connects, authenticates and says Hello, as the engine's libraries do,
// within bus_answer_ms; null, with why, when the bus does not take it.
GDBusConnection* connect_to(const std::string& address, std::string& why) {
    struct Outcome {
        GDBusConnection* connection = nullptr;
        GError* error = nullptr;
        bool done = false;
    } outcome;
    GCancellable* cancellable = g_cancellable_new();
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Outcome*>(data);
            o->connection = g_dbus_connection_new_for_address_finish(result, &o->error);
            o->done = true;
        },
        &outcome);
    GSource* timer = g_timeout_source_new(bus_answer_ms);
    g_source_set_callback(
        timer,
        [](gpointer c) {
            g_cancellable_cancel(static_cast<GCancellable*>(c));
            return G_SOURCE_REMOVE;
        },
        cancellable, nullptr);
    g_source_attach(timer, g_main_context_get_thread_default());
    while (!outcome.done) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancellable);
    if (outcome.error != nullptr) {
        why = g_error_matches(outcome.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                  ? "没有在 " + std::to_string(bus_answer_ms / 1000) + " 秒内应答"
                  : outcome.error->message;
        g_error_free(outcome.error);
    }
    return outcome.connection;
}

// Where the libraries find the session bus: the variable's, else the
// runtime folder's bus, or one the X display's session starts; empty: none.
std::string session_bus_address() {
    if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return value;
    GError* error = nullptr;
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (found == nullptr) {
        g_error_free(error);
        return {};
    }
    std::string address = found;
    g_free(found);
    return address;
}

// The accessibility bus the session bus names, as the engine asks for it,
// but within bus_answer_ms: an answer later than that counts as none the
// engine can use. Empty: the session has none.
std::string accessibility_bus_address(GDBusConnection* session, int fd) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, bus_answer_ms, nullptr, &error);
    if (reply == nullptr) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            tell(fd, "a org.a11y.Bus");
            tell(fd, "A unusable 没有在 " + std::to_string(bus_answer_ms / 1000) + " 秒内告知其地址");
        }
        g_error_free(error);
        return {};
    }
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    std::string address = text;
    g_variant_unref(reply);
    return address;
}

// Tells, line by line: "s ADDRESS" once the session bus's address is known,
// then "S STATE WHY"; the same for the accessibility bus with "a" and "A".
[[noreturn]] void look_at_buses(int fd) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);

    std::string why;
    GDBusConnection* session = nullptr;
    if (const std::string address = session_bus_address();
        !address.empty() || std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
        tell(fd, "s " + address);
        session = connect_to(address, why);
        tell(fd, session != nullptr ? "S usable" : "S unusable " + why);
    }

    std::string accessibility;
    if (const char* value = std::getenv("AT_SPI_BUS_ADDRESS"); value != nullptr && *value != '\0')
        accessibility = value;
    else if (session != nullptr)
        accessibility = accessibility_bus_address(session, fd);
    if (!accessibility.empty()) {
        tell(fd, "a " + accessibility);
        GDBusConnection* bus = connect_to(accessibility, why);
        tell(fd, bus != nullptr ? "A usable" : "A unusable " + why);
    }
    _exit(0);
}

BusState state_named(const std::string& word) {
    return word == "usable" ? BusState::usable : word == "unusable" ? BusState::unusable : BusState::none;
}

// What the child told, within look_ms; a step it did not finish in time
// counts as unusable.
void read_look(int fd, pid_t child, SessionFound& found) {
    std::string text;
    const gint64 deadline = g_get_monotonic_time() + gint64{look_ms} * 1000;
    for (;;) {
        const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}

    const std::string late = "没有在 " + std::to_string(look_ms / 1000) + " 秒内应答";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // cut off: the step counts as unfinished
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 2) continue;
        const std::string rest = line.substr(2);
        BusFound& bus = (line[0] == 's' || line[0] == 'S') ? found.session : found.accessibility;
        if (line[0] == 's' || line[0] == 'a') {
            bus.address = rest;
            bus.state = BusState::unusable;  // until the child says otherwise
            bus.why = late;
        } else {
            const std::size_t space = rest.find(' ');
            bus.state = state_named(rest.substr(0, space));
            bus.why = space == std::string::npos ? "" : rest.substr(space + 1);
        }
    }
}

SessionFound look_at_session() {
    SessionFound found;
    found.session_bus_variable = variable("DBUS_SESSION_BUS_ADDRESS");
    if (auto value = variable("AT_SPI_BUS_ADDRESS"); value && !value->empty()) found.accessibility_variable = value;
    found.gdk_backend = variable("GDK_BACKEND");
    found.gdk_scale = variable("GDK_SCALE");
    found.wayland_display = variable("WAYLAND_DISPLAY");

    // Where the look cannot be made (no process or descriptor to be had),
    // the buses the variables name are handed on as they are: nothing here
    // saw them fail.
    SessionFound unseen = found;
    if (unseen.session_bus_variable) unseen.session.state = BusState::usable;
    if (unseen.accessibility_variable) unseen.accessibility.state = BusState::usable;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return unseen;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        look_at_buses(pipe_fds[1]);
    }
    close(pipe_fds[1]);
    if (child > 0) read_look(pipe_fds[0], child, found);
    close(pipe_fds[0]);
    return child > 0 ? found : unseen;
}

// ---- starting again in the settled environment

// Returns only when the program cannot be started again.
void start_again_in(const std::vector<Setting>& settings) {
    std::map<std::string, std::string> changed;
    std::vector<std::string> environment;
    for (const Setting& s : settings) changed[s.name];
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!changed.contains(text.substr(0, text.find('=')))) environment.push_back(text);
    }
    for (const Setting& s : settings)
        if (s.value) environment.push_back(s.name + "=" + *s.value);
    std::vector<std::string> arguments = own_arguments();
    std::vector<char*> argv = null_terminated(arguments);
    std::vector<char*> envp = null_terminated(environment);
    // The open file runs even should the path name another program by now.
    const int program = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (program >= 0) {
        fexecve(program, argv.data(), envp.data());
        close(program);
    }
    if (gchar* path = g_file_read_link("/proc/self/exe", nullptr)) {
        execve(path, argv.data(), envp.data());
        g_free(path);
    }
    std::fprintf(stderr, "nubeko: 程序不能在调整后的环境中重新启动：%s\n", std::strerror(errno));
}

}  // namespace

SessionEnvironment SessionEnvironment::settle() {
    SessionEnvironment settled;
    if (session_settled(variable)) {
        settled.session_values_ = session_values(variable);
        return settled;
    }
    const SessionPlan plan = plan_session(look_at_session());
    // As it is: no locale is set yet, and GLib's messages would turn it to
    // question marks.
    if (!plan.notice.empty()) std::fprintf(stderr, "%s\n", plan.notice.c_str());
    if (!plan.changes.empty()) start_again_in(settled_environment(plan.changes, variable));
    return settled;
}

void SessionEnvironment::restore_in(GAppLaunchContext* context) const {
    for (const Setting& s : session_values_) {
        if (s.value)
            g_app_launch_context_setenv(context, s.name.c_str(), s.value->c_str());
        else
            g_app_launch_context_unsetenv(context, s.name.c_str());
    }
}

}  // namespace nubeko::gtk
