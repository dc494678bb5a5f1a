/*
 * Turns the page keeper's events into actions without touching the engine. NavigationOrder keeps
 * one navigation in flight, with at most the latest address waiting. KeeperRules reads asks,
 * commits, failures, process ends and once-a-second looks, and moves through page, notice loading,
 * notice shown and native notice modes while counting reloads and starts in place. A hang is found
 * by asking a busy page's process and, if no answer comes within hung_after, averaging the CPU
 * shares sampled meanwhile. The counts survive a start in place as text, which restarted turns
 * back into rules, and PageMemory spaces memory reads by the headroom left.
 */
#include "browser/keeper_rules.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace nubeko {

std::optional<std::string> NavigationOrder::ask(std::string address) {
    if (in_flight_) {
        waiting_ = std::move(address);
        return std::nullopt;
    }
    in_flight_ = true;
    return address;
}

// An address that waited becomes the one in flight; with none waiting, nothing is in flight until
// the next ask.
std::optional<std::string> NavigationOrder::started() {
    in_flight_ = waiting_.has_value();
    return std::exchange(waiting_, std::nullopt);
}

void NavigationOrder::forget() {
    in_flight_ = false;
    waiting_.reset();
}

void KeeperRules::user_asked(Clock::time_point now) {
    mode_ = Mode::page;
    failures_ = 0;
    starts_ = 0;
    asked_again_ = 0;
    pending_ = now;
}

void KeeperRules::committed(Clock::time_point now) {
    pending_.reset();
    asked_again_ = 0;
    // A new generation voids any question still out, so answered ignores a late reply from the old
    // process.
    ++generation_;
    asked_at_.reset();
    silent_shares_.clear();
    up_ = true;
    well_since_ = now;
    if (mode_ == Mode::notice_loading) {
        mode_ = Mode::notice_shown;
    } else if (mode_ == Mode::notice_shown) {  // the user pressed the notice's button
        mode_ = Mode::page;
        failures_ = 0;
        starts_ = 0;
    }
}

KeeperRules::Action KeeperRules::failed() {
    pending_.reset();
    asked_again_ = 0;
    return mode_ == Mode::notice_loading ? to_native_notice() : Action::none;
}

KeeperRules::Action KeeperRules::ended(Ended how, Clock::time_point now) {
    up_ = false;
    ++generation_;
    asked_at_.reset();
    silent_shares_.clear();
    well_since_.reset();
    script_dialog_ = false;
    const bool hung = std::exchange(ending_hung_, std::nullopt).has_value();
    // Only a by_program end that follows ending a hung page counts as a failure.
    if (how == Ended::by_program && !hung) return Action::none;  // on the program's way out
    switch (mode_) {
    case Mode::page: return failure(now);
    case Mode::notice_loading:
    case Mode::notice_shown: return to_native_notice();
    case Mode::native_notice: break;
    }
    return Action::none;
}

KeeperRules::Action KeeperRules::failure(Clock::time_point now) {
    pending_ = now;
    // With reloads at 3, the first three failures each give load_again and the fourth sets
    // notice_loading; pending_ restarts the lost-navigation clock either way.
    if (failures_ < reloads) {
        ++failures_;
        return Action::load_again;
    }
    mode_ = Mode::notice_loading;
    return Action::show_notice;
}

// The notice's own page failed: nothing more is started by itself.
KeeperRules::Action KeeperRules::to_native_notice() {
    mode_ = Mode::native_notice;
    pending_.reset();
    asked_at_.reset();
    return Action::show_native_notice;
}

KeeperRules::Action KeeperRules::tick(const Look& look) {
    const Clock::time_point now = look.now;
    if (mode_ == Mode::native_notice) return Action::none;
    if (ending_hung_ && now - *ending_hung_ >= hung_after) return ended(Ended::by_program, now);

    // A navigation pending 10 s while nothing loads is asked again twice, then given up for the
    // notice; the notice's own lost load goes straight to the native notice.
    if (pending_ && !look.loading && now - *pending_ >= lost_after) {
        if (mode_ == Mode::notice_loading) return to_native_notice();
        pending_ = now;
        if (asked_again_ < asks_again) {
            ++asked_again_;
            return Action::ask_again;
        }
        asked_again_ = 0;
        mode_ = Mode::notice_loading;
        return Action::show_notice;
    }

    // Two minutes up since a commit or an answer, with no question out, clear both the failure and
    // start counts.
    if (up_ && well_since_ && !asked_at_ && now - *well_since_ >= well_after) {
        failures_ = 0;
        starts_ = 0;
    }
    if (!up_) return Action::none;

    if (script_dialog_ || look.program_dialog) {  // waiting for the user is no hang
        asked_at_.reset();
        silent_shares_.clear();
        return Action::none;
    }
    if (!asked_at_) {
        // An idle page is not asked, nor one whose end is on its way.
        if (ending_hung_ || look.cpu_share < busy_share) return Action::none;
        asked_at_ = now;
        asked_generation_ = generation_;
        silent_shares_.clear();
        return Action::ask_page;
    }
    silent_shares_.emplace_back(now, look.cpu_share);
    while (now - silent_shares_.front().first >= hung_after) silent_shares_.pop_front();
    if (now - *asked_at_ < hung_after) return Action::none;
    well_since_.reset();
    double used = 0;
    for (const auto& [at, share] : silent_shares_) used += share;
    // Example: shares 0.6, 0.4 and 0.8 average 0.6, at least busy_share, so the process is ended;
    // 0.2 and 0.3 average 0.25 and the question stays open.
    if (silent_shares_.empty() || used / static_cast<double>(silent_shares_.size()) < busy_share)
        return Action::none;  // silent, but not working: waiting for something
    asked_at_.reset();
    silent_shares_.clear();
    ending_hung_ = now;
    return Action::end_process;
}

void KeeperRules::answered(std::uint64_t question, Clock::time_point now) {
    if (!asked_at_ || question != asked_generation_) return;
    asked_at_.reset();
    silent_shares_.clear();
    if (!well_since_) well_since_ = now;
}

std::optional<KeeperRules::Carried> KeeperRules::carried() const {
    if (starts_ >= starts_in_place) return std::nullopt;
    return Carried{mode_ != Mode::page, failures_, starts_};
}

KeeperRules::Action KeeperRules::restarted(Carried before, Clock::time_point now) {
    mode_ = before.notice ? Mode::notice_loading : Mode::page;
    failures_ = std::min(before.failures, reloads);
    // Starts grow by one and never pass starts_in_place: a carried 2 becomes 3, and once starts
    // reach 5, carried() gives nothing, which ends the chain.
    starts_ = std::min(before.starts, starts_in_place - 1) + 1;
    return ended(Ended::crashed, now);
}

// "notice:failures:starts"
std::string KeeperRules::carried_text(Carried carried) {
    return std::to_string(carried.notice ? 1 : 0) + ':' + std::to_string(carried.failures) + ':' +
           std::to_string(carried.starts);
}

std::optional<KeeperRules::Carried> KeeperRules::carried_from_text(std::string_view text) {
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    // A number, then the separator or the end; only the last number may end the text.
    std::size_t fields[3] = {};
    std::size_t read = 0;
    for (; read < 3; ++read) {
        const auto [after, error] = std::from_chars(at, end, fields[read]);
        if (error != std::errc{}) return std::nullopt;
        at = after;
        if (at == end) break;
        if (*at != ':') return std::nullopt;
        ++at;
    }
    // "0:2" parses as the earlier two-field form with starts 0, and "1:2:3" as three fields; "5"
    // and "1:2:3:4" are rejected.
    if (read == 0 || read == 3 || at != end) return std::nullopt;  // one number, four, or a trailing ':'
    const auto [notice, failures, starts] = fields;
    if (notice > 1 || failures > reloads || starts >= starts_in_place) return std::nullopt;
    return Carried{notice == 1, failures, starts};
}

std::string_view ended_text(KeeperRules::Ended how) {
    switch (how) {
    case KeeperRules::Ended::out_of_memory: return "用尽了内存";
    case KeeperRules::Ended::crashed: return "意外结束";
    case KeeperRules::Ended::by_program: break;
    }
    return "无响应，已结束";
}

std::chrono::milliseconds PageMemory::next_read(std::uint64_t resident) {
    // Resident 0 leaves 1536 MiB, reached at 4 GiB a second in 375 ms; resident 1024 MiB leaves
    // 512 MiB, giving 125 ms; at or past the limit the result is 0, raised to 50 ms.
    const std::uint64_t headroom = limit - std::min(resident, limit);
    const std::chrono::milliseconds reached(
        static_cast<std::chrono::milliseconds::rep>(headroom * 1000 / fastest_growth));  // at the fastest growth
    return std::clamp(reached, soonest, latest);
}

}  // namespace nubeko
