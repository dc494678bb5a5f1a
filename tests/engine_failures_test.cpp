// The engine's fatal errors as it launches its processes: each message known,
// and what a start in place does when it meets the same failure again.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "browser/engine_failures.hpp"

namespace nubeko {
namespace {

using Action = KeeperRules::Action;

// The messages as the engine writes them, from its source.
TEST(EngineFailures, EachFatalLaunchErrorOfTheEngineIsKnown) {
    const std::vector<std::pair<std::string, EngineFailure>> rows{
        {"readPIDFromPeer: Failed to read pid from PID socket: Connection reset by peer",
         EngineFailure::died_at_launch},
        {"readPIDFromPeer: Unexpected short read from PID socket. (This usually means the auxiliary process crashed "
         "immediately. Investigate that instead!)",
         EngineFailure::died_at_launch},
        {"readPIDFromPeer: No pid returned on PID socket", EngineFailure::died_at_launch},
        {"Failed to read pid from child process", EngineFailure::died_at_launch},
        {"Unable to spawn a new child process: Failed to fork (Resource temporarily unavailable)",
         EngineFailure::launch_refused},
        {"Failed to create pid socket wrapper: Too many open files", EngineFailure::launch_refused},
        {"Failed to write memfd", EngineFailure::launch_refused},
        {"Failed to init seccomp", EngineFailure::launch_refused},
        {"Failed to block syscall 165: Cannot allocate memory", EngineFailure::launch_refused},
        {"Failed to create memfd: Too many open files", EngineFailure::launch_refused},
        {"Failed to export seccomp bpf: Bad file descriptor", EngineFailure::launch_refused},
        {"lseek failed: Bad file descriptor", EngineFailure::launch_refused},
        {"Failed to make syncfds for dbus-proxy: Too many open files", EngineFailure::launch_refused},
        {"Failed to start dbus proxy: Failed to fork (Resource temporarily unavailable)",
         EngineFailure::launch_refused},
        {"Failed to fully launch dbus-proxy: Child process exited with code 1", EngineFailure::launch_refused},
        // Not the engine's launch: GLib's and the toolkit's own, and a message
        // that merely mentions one of the above.
        {"creating thread 'gdbus': Error creating thread: Resource temporarily unavailable", EngineFailure::other},
        {"cannot open display: :99", EngineFailure::other},
        {"page said: readPIDFromPeer: ", EngineFailure::other},
        {"", EngineFailure::other},
    };
    for (const auto& [message, failure] : rows) {
        SCOPED_TRACE(message);
        EXPECT_EQ(engine_failure(message), failure);
    }
}

// A chain of starts in place, each start's keeper made from what the one
// before carried, each meeting the same failure as it launches a process:
// the actions each start takes, until one launches nothing.
std::vector<Action> chain(EngineFailure failure, std::size_t limit = 12) {
    const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<Action> actions;
    KeeperRules first;
    first.asked(now);
    std::optional<KeeperRules::Carried> carried = carried_after(failure, first.carried());
    while (carried && actions.size() < limit) {
        KeeperRules rules;
        const Action action = rules.restarted(*carried, now);
        actions.push_back(action);
        if (action == Action::show_native_notice) break;
        carried = carried_after(failure, rules.carried());
    }
    return actions;
}

TEST(EngineFailures, AStartInPlaceThatMeetsTheSameFailureEndsInTheNoticeWithoutTheEngine) {
    // Refused: one more try, for the notice; then the notice without the engine.
    EXPECT_EQ(chain(EngineFailure::launch_refused),
              (std::vector<Action>{Action::show_notice, Action::show_native_notice}));
    // Died as it launched: the page's reloads, the notice, then the notice
    // without the engine.
    EXPECT_EQ(chain(EngineFailure::died_at_launch),
              (std::vector<Action>{Action::load_again, Action::load_again, Action::load_again, Action::show_notice,
                                   Action::show_native_notice}));
    // Any other: no start in place.
    EXPECT_EQ(chain(EngineFailure::other), std::vector<Action>{});
}

TEST(EngineFailures, TheStartsInPlaceInARowAreCarriedAndBoundedForEveryFailure) {
    using Carried = KeeperRules::Carried;
    struct Row {
        EngineFailure failure;
        std::optional<Carried> state;  // nothing: the bound is reached
        std::optional<Carried> carried;
    };
    const Row rows[] = {
        {EngineFailure::died_at_launch, Carried{false, 1, 2}, Carried{false, 1, 2}},
        {EngineFailure::launch_refused, Carried{false, 1, 2}, Carried{false, KeeperRules::reloads, 2}},
        {EngineFailure::launch_refused, Carried{true, 0, 4}, Carried{true, KeeperRules::reloads, 4}},
        {EngineFailure::died_at_launch, std::nullopt, std::nullopt},
        {EngineFailure::launch_refused, std::nullopt, std::nullopt},
        {EngineFailure::other, Carried{false, 0, 0}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.failure));
        EXPECT_EQ(carried_after(row.failure, row.state), row.carried);
    }
}

}  // namespace
}  // namespace nubeko
