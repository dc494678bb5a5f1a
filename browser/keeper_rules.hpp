// When the pane's page is asked for again, ended as hung, or given up for the
// program's notice, decided without the web view: events in, actions out.
// The page keeper only wires the engine's signals and the once-a-second look
// at the page processes (/proc) to these rules.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace nubeko {

// The engine drops a navigation asked for before it has started the one
// before (its page process can then be refused by the network process, and
// the view is left empty). A navigation is therefore handed to the engine only
// once the one before has started or failed; the latest one asked for
// meanwhile waits, and one that waits is replaced by a later one.
class NavigationOrder {
public:
    // The address to hand to the engine now, or nothing: it waits.
    std::optional<std::string> ask(std::string address);
    // The engine started (or failed) the navigation handed last: the one that
    // waited, if any, to hand now.
    std::optional<std::string> started();
    // The engine's state is gone (its page process ended, or the program
    // loads a page again by itself): nothing waits for it any more.
    void forget();

private:
    bool in_flight_ = false;  // handed, and not yet started or failed
    std::optional<std::string> waiting_;
};

class KeeperRules {
public:
    using Clock = std::chrono::steady_clock;

    // Automatic reloads between two spells in which the page stayed up and
    // answered; the next failure shows the notice.
    static constexpr std::size_t reloads = 3;
    static constexpr Clock::duration well_after = std::chrono::minutes(2);
    // A navigation the program asked for that the view has neither committed
    // nor failed, and is not loading, is asked for again this often, then
    // given up for the notice.
    static constexpr Clock::duration lost_after = std::chrono::seconds(10);
    static constexpr std::size_t asks_again = 2;
    // A page is hung when its process has not answered for this long while it
    // ran, or waited to run, at least this share of a core through that time
    // (on a loaded machine it gets less than it asks for). A hung page's
    // process that the engine has not reported ended this long after the
    // program ended it is taken as ended.
    static constexpr Clock::duration hung_after = std::chrono::seconds(10);
    static constexpr double busy_share = 0.5;

    enum class Action {
        none,
        load_again,          // the page on show (or the start page), in the engine
        ask_again,           // the page asked for last, in the engine: its navigation was lost
        show_notice,         // the program's notice page, in the engine
        show_native_notice,  // the same notice without the engine: it loads nothing by itself
        ask_page,            // ask the page's process whether it is alive (question())
        end_process,         // end the page's process: it hung
    };
    enum class Ended { crashed, out_of_memory, by_program };

    // What the once-a-second look saw.
    struct Look {
        Clock::time_point now;
        double cpu_share = 0;         // of a core that the busiest page ran or waited to run on since the last look
        bool loading = false;         // the view is loading a page
        bool program_dialog = false;  // a dialog of the program's (printing) waits for the user
    };

    // The program asked the view for a page (at start-up, or by an action).
    void asked(Clock::time_point now) { pending_ = now; }
    // The user asked for the page from the notice without the engine.
    void user_asked(Clock::time_point now);
    void committed(Clock::time_point now);
    // A site that is down, an error answer, a navigation that was replaced.
    // Only the notice's own page failing asks for something: the notice
    // without the engine.
    Action failed();
    Action ended(Ended how, Clock::time_point now);
    Action tick(const Look& look);

    // The question last asked (ask_page); an answer counts only for the
    // process that was asked: a new process (a commit, an end) voids it.
    std::uint64_t question() const { return generation_; }
    void answered(std::uint64_t question, Clock::time_point now);

    // A script's dialog waits for the user: its page's silence is no hang
    // (even while the page's process works, in its workers), and the keys are
    // the dialog's. Told when it opens and when it closes; a page process that
    // ends takes its dialog with it.
    void script_dialog_opened() { script_dialog_ = true; }
    void script_dialog_closed() { script_dialog_ = false; }
    bool script_dialog_open() const { return script_dialog_; }

    bool notice_shown() const { return mode_ != Mode::page; }

    // The engine ends the whole program when a page process dies before it
    // has told the engine its PID (as it launches). The program then starts
    // again in place, carrying the rules' state to the new start, where that
    // death counts as the page's process ending: the same reloads count, and
    // the notice without the engine, which launches nothing, ends the chain.
    // Should the engine launch a process by itself all the same, the starts
    // in place in a row are bounded in every mode: past the bound, the
    // engine's error ends the program as any other fatal error does.
    static constexpr std::size_t starts_in_place = 5;
    struct Carried {
        bool notice = false;       // the notice was on show or on its way
        std::size_t failures = 0;  // since the page was last well
        std::size_t starts = 0;    // starts in place in a row before the one to come
        bool operator==(const Carried&) const = default;
    };
    // What a start in place carries, or nothing: the bound is reached.
    std::optional<Carried> carried() const;
    // The rules of a start in place: as carried, with the death counted.
    Action restarted(Carried before, Clock::time_point now);
    // The carried state as text (in the new start's environment), and back;
    // nothing when it is malformed or out of range. The text of a start
    // before the bound was counted ("notice:failures", which the program of
    // an earlier version carries to the upgraded one) counts no start. No
    // clock is part of it: one that a new start read differently could make
    // a restart forget the last, and the restarts never end.
    static std::string carried_text(Carried carried);
    static std::optional<Carried> carried_from_text(std::string_view text);

private:
    enum class Mode { page, notice_loading, notice_shown, native_notice };

    Action failure(Clock::time_point now);
    Action to_native_notice();

    Mode mode_ = Mode::page;
    std::size_t failures_ = 0;  // since the page was last well
    std::size_t starts_ = 0;    // in place, in a row: since the page was last well or asked for by the user
    std::optional<Clock::time_point> pending_;
    std::size_t asked_again_ = 0;
    bool up_ = false;  // a page is committed in the current process
    std::optional<Clock::time_point> well_since_;
    std::uint64_t generation_ = 0;  // of the process on show: changes with each commit and end
    std::optional<Clock::time_point> asked_at_;
    std::uint64_t asked_generation_ = 0;
    std::deque<std::pair<Clock::time_point, double>> silent_shares_;  // since asked, within hung_after
    std::optional<Clock::time_point> ending_hung_;                    // since the program ended a hung page's process
    bool script_dialog_ = false;
};

// A page process's memory: the limit is ample for a gallery page with its
// pictures, far below what a runaway page would take. The program reads it
// again before a page growing as fast as a machine fills memory could pass
// the limit (one canvas of 16000 x 16000 pixels is a gigabyte, drawn in a
// fraction of a second): a third of a second after a page at rest, sooner as
// it nears the limit, so that a runaway page is ended near the limit, not
// gigabytes past it.
struct PageMemory {
    static constexpr std::uint64_t limit = std::uint64_t{1536} << 20;        // bytes
    static constexpr std::uint64_t fastest_growth = std::uint64_t{4} << 30;  // bytes a second
    static constexpr std::chrono::milliseconds soonest{50}, latest{1000};    // between two reads
    // How soon to read again the memory of a page process that held
    // `resident` bytes.
    static std::chrono::milliseconds next_read(std::uint64_t resident);
};

// How the page's process ended, in the words the program says it on standard
// error with.
std::string_view ended_text(KeeperRules::Ended how);

}  // namespace nubeko
