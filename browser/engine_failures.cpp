// The engine's fatal launch errors: which ones a start in place answers, and how.
#include "browser/engine_failures.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace nubeko {
namespace {

// The beginnings of the engine's messages (see the header for each one's source).
constexpr std::array<std::pair<std::string_view, EngineFailure>, 13> failures{{
    {"readPIDFromPeer: ", EngineFailure::died_at_launch},
    {"Failed to read pid from child process", EngineFailure::died_at_launch},
    {"Unable to spawn a new child process: ", EngineFailure::launch_refused},
    {"Failed to create pid socket wrapper: ", EngineFailure::launch_refused},
    {"Failed to write memfd", EngineFailure::launch_refused},
    {"Failed to init seccomp", EngineFailure::launch_refused},
    {"Failed to block syscall ", EngineFailure::launch_refused},
    {"Failed to create memfd: ", EngineFailure::launch_refused},
    {"Failed to export seccomp bpf: ", EngineFailure::launch_refused},
    {"lseek failed: ", EngineFailure::launch_refused},
    {"Failed to make syncfds for dbus-proxy: ", EngineFailure::launch_refused},
    {"Failed to start dbus proxy: ", EngineFailure::launch_refused},
    {"Failed to fully launch dbus-proxy", EngineFailure::launch_refused},
}};

}  // namespace

// The first entry whose text begins the message wins; a message that begins with none of them is
// other.
EngineFailure engine_failure(std::string_view message) {
    const auto* const found =
        std::ranges::find_if(failures, [&](const auto& f) { return message.starts_with(f.first); });
    return found == failures.end() ? EngineFailure::other : found->second;
}

// died_at_launch carries the state unchanged, so the new start counts the death as one more
// failure. launch_refused sets failures to reloads, so that start shows the notice, or the native
// notice when the notice was already on. Any other failure, or no state, means no start in place.
std::optional<KeeperRules::Carried> carried_after(EngineFailure failure, std::optional<KeeperRules::Carried> state) {
    if (!state) return std::nullopt;
    switch (failure) {
    case EngineFailure::died_at_launch: return state;
    // Example: a page with one failure meets a refused launch and carries failures 3, so restarted
    // returns show_notice instead of load_again.
    case EngineFailure::launch_refused: return KeeperRules::Carried{state->notice, KeeperRules::reloads, state->starts};
    case EngineFailure::other: break;
    }
    return std::nullopt;
}

}  // namespace nubeko
