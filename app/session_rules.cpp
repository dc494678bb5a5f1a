#include "app/session_rules.hpp"

#include <algorithm>

namespace nubeko {
namespace {

// Where a start of the program notes which variables it changed, and each
// one's value before.
constexpr std::string_view note = "NUBEKO_SESSION";

// The accessibility bus, when the engine must not use one: an address that
// is not a socket's path, so that the engine's proxy starts without binding
// a folder and never connects anywhere, since the page processes are told
// of no bus (an empty address) and the toolkit's own bridge stays off.
const std::vector<Setting> no_accessibility_bus{
    {"AT_SPI_BUS_ADDRESS", "disabled:"},
    {"WEBKIT_A11Y_BUS_ADDRESS", ""},
    {"NO_AT_BRIDGE", "1"},
};

// One line, whatever a library put in its message.
std::string one_line(std::string_view text) {
    std::string line(text);
    std::ranges::replace_if(
        line, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
    return line;
}

std::string left_out(std::string_view part, const BusFound& bus) {
    return std::string(part) + " " + one_line(bus.address) + "（" + one_line(bus.why) + "）";
}

bool valid_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

SessionPlan plan_session(const SessionFound& found) {
    SessionPlan plan;
    std::vector<std::string> parts;

    // The engine proxies the session bus whenever the variable is set: a
    // variable naming a bus that does not work is left out. Unset, the
    // engine proxies none.
    const bool session_left_out = found.session_bus_variable && found.session.state != BusState::usable;
    if (session_left_out) {
        plan.changes.push_back({"DBUS_SESSION_BUS_ADDRESS", std::nullopt});
        BusFound bus = found.session;
        if (bus.address.empty()) bus.address = *found.session_bus_variable;
        parts.push_back(left_out("会话总线", bus));
    }

    // The accessibility bus: the variable's, else the one the session bus
    // names. Once the session bus is left out the engine would ask whatever
    // bus its libraries find next, which nothing here has looked at: then it
    // gets none either, unless the variable names one that works.
    const bool accessibility_usable = found.accessibility.state == BusState::usable;
    if (found.accessibility.state == BusState::unusable) {
        parts.push_back(left_out("无障碍总线", found.accessibility));
        plan.changes.insert(plan.changes.end(), no_accessibility_bus.begin(), no_accessibility_bus.end());
    } else if (session_left_out && !(accessibility_usable && found.accessibility_variable)) {
        plan.changes.insert(plan.changes.end(), no_accessibility_bus.begin(), no_accessibility_bus.end());
    }

    // The window is placed on X11, at a scale of 1, and the page processes
    // draw for it: on the same backend, at the same scale. The program itself
    // asks GDK for both; these would override what it asks.
    if (found.gdk_backend && *found.gdk_backend != "x11") plan.changes.push_back({"GDK_BACKEND", std::nullopt});
    if (found.gdk_scale && *found.gdk_scale != "1") plan.changes.push_back({"GDK_SCALE", std::nullopt});
    if (found.wayland_display) plan.changes.push_back({"WAYLAND_DISPLAY", std::nullopt});

    if (!parts.empty()) {
        std::string line = "nubeko: ";
        for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "" : "，") + parts[i] + "不可用";
        plan.notice = line + (parts.size() == 1 ? "，程序不用它运行" : "，程序不用它们运行");
    }
    return plan;
}

bool session_settled(const Lookup& environment) { return environment(note).has_value(); }

std::vector<Setting> settled_environment(const std::vector<Setting>& changes, const Lookup& original) {
    std::vector<Setting> settled = changes;
    std::string names;
    for (const Setting& change : changes) {
        names += change.name + " ";
        settled.push_back({std::string(note) + "_" + change.name, original(change.name)});
    }
    if (!names.empty()) names.pop_back();
    settled.push_back({std::string(note), names});
    return settled;
}

std::vector<Setting> session_values(const Lookup& environment) {
    std::vector<Setting> values;
    const std::optional<std::string> names = environment(note);
    if (!names) return values;
    for (std::size_t at = 0; at <= names->size();) {
        std::size_t end = names->find(' ', at);
        if (end == std::string::npos) end = names->size();
        const std::string name = names->substr(at, end - at);
        at = end + 1;
        if (!valid_name(name)) continue;
        const std::string noted = std::string(note) + "_" + name;
        values.push_back({name, environment(noted)});
        values.push_back({noted, std::nullopt});
    }
    values.push_back({std::string(note), std::nullopt});
    return values;
}

}  // namespace nubeko
