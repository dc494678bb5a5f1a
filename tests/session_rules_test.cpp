// What the engine is handed of each state a session is found in, a row each;
// the session's own values given back, and notes that are not the program's.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/session_rules.hpp"

namespace nubeko {
namespace {

// All members value-initialised, standing for a bus that was not found.
const BusFound no_bus{};
// usable leaves the reason empty; unusable carries the error text that the notice quotes.
BusFound usable(std::string address) { return {BusState::usable, std::move(address), ""}; }
BusFound unusable(std::string address, std::string why) {
    return {BusState::unusable, std::move(address), std::move(why)};
}

// Expected whenever the accessibility bus is given up, whether it or the session bus is the one
// that is broken.
const std::vector<Setting> no_accessibility{
    {"AT_SPI_BUS_ADDRESS", "disabled:"}, {"WEBKIT_A11Y_BUS_ADDRESS", ""}, {"NO_AT_BRIDGE", "1"}};
// A setting without a value stands for removing the variable, as applied does.
const Setting no_session{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};

// Keeps a's settings first, since the expected changes are compared in order.
std::vector<Setting> operator+(std::vector<Setting> a, const std::vector<Setting>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Row {
    const char* state;
    SessionFound found;
    std::vector<Setting> changes;
    std::string notice;  // empty: none
};

const std::string session_address = "unix:path=/run/user/1000/bus";
const std::string accessibility_address = "unix:path=/run/user/1000/at-spi/bus_0";

// The rows show which changes each state expects. A broken session bus expects no_session followed
// by no_accessibility. A broken accessibility bus alone expects only no_accessibility, and a
// working accessibility variable beside a broken session bus keeps it, giving only no_session.
// When the look's address is empty, the notice quotes the variable's address, "unix:abstract=/x".
// A newline in the reason becomes a space. Another backend, a scale and a Wayland display are
// removed, while "x11" and "1" are left as they are.
TEST(SessionRules, WhatTheEngineGetsOfEachSessionState) {
    // A row a line, as the table reads: the formatter would pack the rows.
    // clang-format off
    const std::vector<Row> rows{
        {"a desktop whose buses work", {session_address, {}, {}, {}, {}, usable(session_address),
                                        usable(accessibility_address)}, {}, ""},
        {"no session bus at all", {}, {}, ""},
        {"the variable unset, a session bus found by the libraries, no accessibility bus",
         {{}, {}, {}, {}, {}, usable(session_address), no_bus}, {}, ""},
        {"the session bus's socket is gone",
         {session_address, {}, {}, {}, {}, unusable(session_address, "No such file or directory"), no_bus},
         std::vector<Setting>{no_session} + no_accessibility,
         "nubeko: 会话总线 unix:path=/run/user/1000/bus（No such file or directory）不可用，程序不用它运行"},
        {"a session bus of another user",
         {session_address, {}, {}, {}, {}, unusable(session_address, "Authentication failed"), no_bus},
         std::vector<Setting>{no_session} + no_accessibility,
         "nubeko: 会话总线 unix:path=/run/user/1000/bus（Authentication failed）不可用，程序不用它运行"},
        {"a session bus that never answers, its address unknown to the look",
         {"unix:abstract=/x", {}, {}, {}, {}, unusable("", "no answer"), no_bus},
         std::vector<Setting>{no_session} + no_accessibility,
         "nubeko: 会话总线 unix:abstract=/x（no answer）不可用，程序不用它运行"},
        {"the accessibility variable names a socket that is gone",
         {session_address, accessibility_address, {}, {}, {}, usable(session_address),
          unusable(accessibility_address, "No such file or directory")},
         no_accessibility,
         "nubeko: 无障碍总线 unix:path=/run/user/1000/at-spi/bus_0（No such file or directory）不可用，程序不用它运行"},
        {"the session bus names an accessibility bus whose folder is gone",
         {session_address, {}, {}, {}, {}, usable(session_address),
          unusable(accessibility_address, "Could not connect:\nNo such file")},
         no_accessibility,
         "nubeko: 无障碍总线 unix:path=/run/user/1000/at-spi/bus_0（Could not connect: No such file）不可用，"
         "程序不用它运行"},
        {"no session bus variable, the bus the libraries find names a broken accessibility bus",
         {{}, {}, {}, {}, {}, usable(session_address), unusable(accessibility_address, "refused")},
         no_accessibility,
         "nubeko: 无障碍总线 unix:path=/run/user/1000/at-spi/bus_0（refused）不可用，程序不用它运行"},
        {"both buses broken",
         {session_address, accessibility_address, {}, {}, {}, unusable(session_address, "gone"),
          unusable(accessibility_address, "refused")},
         std::vector<Setting>{no_session} + no_accessibility,
         "nubeko: 会话总线 unix:path=/run/user/1000/bus（gone）不可用，无障碍总线 "
         "unix:path=/run/user/1000/at-spi/bus_0（refused）不可用，程序不用它们运行"},
        {"a broken session bus beside an accessibility variable that works: that one is kept",
         {session_address, accessibility_address, {}, {}, {}, unusable(session_address, "gone"),
          usable(accessibility_address)},
         {no_session},
         "nubeko: 会话总线 unix:path=/run/user/1000/bus（gone）不可用，程序不用它运行"},
        {"the display's settings: another backend, a scale, a Wayland display",
         {{}, {}, "wayland", "2", "wayland-0", no_bus, no_bus},
         {{"GDK_BACKEND", std::nullopt}, {"GDK_SCALE", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
         ""},
        {"the display's settings the program runs with anyway", {{}, {}, "x11", "1", {}, no_bus, no_bus}, {}, ""},
    };
    // clang-format on
    for (const Row& row : rows) {
        // Labels every failure in the iteration with the row's state.
        SCOPED_TRACE(row.state);
        const SessionPlan plan = plan_session(row.found);
        // Vector equality, so the settings must match in order as well as in content.
        EXPECT_EQ(plan.changes, row.changes);
        EXPECT_EQ(plan.notice, row.notice);
        // A one-line notice is expected even when the reason held a newline, as in the
        // accessibility-folder row.
        EXPECT_EQ(plan.notice.find('\n'), std::string::npos);
    }
}

// Captures a copy of the map, so the lambda stays valid after its argument is gone. An absent name
// gives nullopt, which keeps an unset variable apart from an empty one.
Lookup lookup_in(const std::map<std::string, std::string>& environment) {
    return [environment](std::string_view name) -> std::optional<std::string> {
        const auto it = environment.find(std::string(name));
        if (it == environment.end()) return std::nullopt;
        return it->second;
    };
}

// Works on a copy, applying settings in order: a value sets the variable, none erases it, and a
// later setting for the same name wins.
std::map<std::string, std::string> applied(std::map<std::string, std::string> environment,
                                           const std::vector<Setting>& settings) {
    for (const Setting& s : settings) {
        if (s.value)
            environment[s.name] = *s.value;
        else
            environment.erase(s.name);
    }
    return environment;
}

// A start settles the environment; the start it makes finds it settled and
// gives a program for the desktop the session's own values back, the note
// itself left out.
TEST(SessionRules, TheSessionsOwnValuesComeBackFromASettledStart) {
    const std::map<std::string, std::string> session{
        {"DBUS_SESSION_BUS_ADDRESS", session_address}, {"GDK_SCALE", "2"}, {"HOME", "/home/u"}};
    // Removes the session bus, turns accessibility off and removes GDK_SCALE. Both
    // DBUS_SESSION_BUS_ADDRESS and GDK_SCALE are in the session, so both must come back.
    const std::vector<Setting> changes =
        std::vector<Setting>{no_session} + no_accessibility + std::vector<Setting>{{"GDK_SCALE", std::nullopt}};
    ASSERT_FALSE(session_settled(lookup_in(session)));
    // The settled environment for the second start is the session with settled_environment's
    // settings applied, those settings being worked out from the changes and the session as it
    // was.
    const auto settled = applied(session, settled_environment(changes, lookup_in(session)));
    EXPECT_TRUE(session_settled(lookup_in(settled)));
    EXPECT_FALSE(settled.contains("DBUS_SESSION_BUS_ADDRESS"));
    EXPECT_EQ(settled.at("AT_SPI_BUS_ADDRESS"), "disabled:");
    // Equality with the original map also requires the accessibility settings the start added, and
    // whatever it stored to settle the environment, to be removed again.
    EXPECT_EQ(applied(settled, session_values(lookup_in(settled))), session);
}

TEST(SessionRules, ANoteThatIsNotOneOfTheProgramsIsReadSafely) {
    // NUBEKO_SESSION holds either nothing or text that names no variable, such as "  a=b ; PATH=".
    const std::vector<std::pair<std::string, std::map<std::string, std::string>>> rows{
        {"no names", {{"NUBEKO_SESSION", ""}, {"A", "1"}}},
        {"names that are no variables' names", {{"NUBEKO_SESSION", "  a=b ; PATH="}, {"A", "1"}}},
    };
    for (const auto& [name, environment] : rows) {
        SCOPED_TRACE(name);
        const auto restored = applied(environment, session_values(lookup_in(environment)));
        // Only A is left: NUBEKO_SESSION itself goes, PATH is not created, and A is untouched.
        EXPECT_EQ(restored, (std::map<std::string, std::string>{{"A", "1"}}));
    }
}

}  // namespace
}  // namespace nubeko
