// Starting again in place, when the engine ends the program for a page that died launching.
// The engine ends the whole program (a fatal error, "readPIDFromPeer: ...")
// when a page process dies as it launches, before it has told the engine its
// PID: a page that crashes its process at once, the out-of-memory killer, a
// user's kill. Nothing of the program can run on from there, so it starts again
// in place: the same process, executable, arguments and environment, in the
// folder it was started from, with the page keeper's state carried in the
// environment, so that the death counts against the page's reloads like any
// other end. The same when the system does not let the engine launch a
// process, with the reloads spent (see browser/engine_failures). Any other
// fatal error ends the program.
#pragma once

#include <glib.h>
#include <signal.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/engine_failures.hpp"
#include "browser/keeper_rules.hpp"

namespace nubeko::gtk {

class RestartInPlace {
public:
    // Made first, before any thread starts: takes (and removes) the state a
    // restart carried into the environment, and keeps what a restart needs.
    RestartInPlace();
    RestartInPlace(const RestartInPlace&) = delete;
    RestartInPlace& operator=(const RestartInPlace&) = delete;
    ~RestartInPlace();

    // The state carried from the start before this one, once.
    std::optional<KeeperRules::Carried> take_carried() { return std::exchange(carried_, std::nullopt); }

    // What a restart carries from now on, as the keeper's rules last said
    // (nothing: they allow no further start in place). The engine's thread
    // may read it at any moment: it is copied whole, under the lock.
    void carry(std::optional<KeeperRules::Carried> state);
    // No keeper: the program ends as the engine means it to.
    void carry_nothing();

    // A file the program removes before it starts again in place (a
    // download's partial file, which nothing of the new start knows), and
    // one it no longer needs to.
    void remove_on_restart(const std::string& path);
    void keep_on_restart(const std::string& path);

private:
    static void on_fatal_error(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self);
    void restart(EngineFailure failure, const gchar* message);

    std::optional<KeeperRules::Carried> carried_;
    int program_ = -1;          // the program's executable, open
    std::string program_path_;  // and its path, where the open file cannot be run
    int launch_folder_ = -1;    // the folder the program was started from, open
    std::vector<std::string> arguments_;
    std::vector<std::string> environment_;  // as the program was started, before it set anything
    sigset_t blocked_{};                    // the signals blocked at the start
    guint handler_ = 0;

    std::mutex lock_;  // over what follows, which the main thread changes
    bool keeper_ = false;
    std::optional<KeeperRules::Carried> state_;
    std::vector<std::string> leftovers_;
};

}  // namespace nubeko::gtk
