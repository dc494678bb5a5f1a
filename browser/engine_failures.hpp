// The engine's fatal errors as it launches its processes, and what the
// program does about each: decided from the error's message alone.
//
// The web engine (WebKitGTK 2.50) ends the whole program with g_error, or a
// crash, when it cannot launch one of its processes. Every such stop on the
// path that launches its web, network and D-Bus proxy processes, from its
// source, and what the program does:
//
// A process died as it launched (died_at_launch): the program starts again
// in place, the death counted against the page's reloads like any other.
//   "readPIDFromPeer: Failed to read pid from PID socket: ..."
//   "readPIDFromPeer: Unexpected short read from PID socket. ..."
//   "readPIDFromPeer: No pid returned on PID socket"
//   "Failed to read pid from child process"
//
// The system did not let the engine launch a process (launch_refused): a
// process, a descriptor or memory refused (limits), the sandbox's D-Bus proxy
// failed (a bus gone since the program looked at the session, a proxy not
// installed). The program starts again in place with the page's reloads
// spent: the new start tries once more, for the notice; should that meet
// the same refusal again, the start after it shows the notice without the
// engine, which launches nothing. Never a loop, never a crash.
//   "Unable to spawn a new child process: ..."      (web and network processes)
//   "Failed to create pid socket wrapper: ..."
//   "Failed to write memfd"                          (the sandbox's arguments)
//   "Failed to init seccomp", "Failed to block syscall ...",
//   "Failed to create memfd: ...", "Failed to export seccomp bpf: ...",
//   "lseek failed: ..."                              (the sandbox's system call filter)
//   "Failed to make syncfds for dbus-proxy: ..."
//   "Failed to start dbus proxy: ..."
//   "Failed to fully launch dbus-proxy: ..."
//
// Not caught (a crash, not a fatal error: nothing of the program runs after
// it; its page processes end with it through the reaper):
//   RELEASE_ASSERT on socketpair(), setsockopt() or the close-on-exec flag of
//   an IPC connection's sockets (no descriptors left), on a PID of 0 read
//   from a launched process, and on out-of-range errors of libseccomp; the
//   abort of the engine's thread creation when no thread can be made.
// Under a limit on a user's processes (prlimit --nproc, which counts
// threads), tried at 10, 15 and 20: at 15 a refused bwrap started the program
// again in place and the repeat ended in the notice without the engine, then
// GLib's own fatal error for a thread it could not make (a font thread) ended
// it; at 10 and 20 the engine's thread abort ended it first.
// Not on this program's path: the WPE process provider's "Unable to spawn a
// new child process" (without a colon), the Flatpak launcher (inside
// Flatpak only), "Spawned process died immediately" (not on Linux).
//
// Any other fatal error ends the program as GLib ends it.
#pragma once

#include <optional>
#include <string_view>

#include "browser/keeper_rules.hpp"

namespace nubeko {

enum class EngineFailure { died_at_launch, launch_refused, other };

EngineFailure engine_failure(std::string_view message);

// What a start in place carries after a failure, from the keeper's state
// (nothing: its bound of starts in place in a row is reached); nothing: the
// program does not start again.
std::optional<KeeperRules::Carried> carried_after(EngineFailure failure, std::optional<KeeperRules::Carried> state);

}  // namespace nubeko
