// The page keeper's rules without the web view: each case a timed series of
// events with the action expected of each; and the order in which
// navigations are handed to the engine.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browser/keeper_rules.hpp"

namespace nubeko {
namespace {

using Action = KeeperRules::Action;
using Ended = KeeperRules::Ended;

// Each event is one call on the rules in run. Events whose call returns nothing leave the action
// at none, so their steps must expect none.
enum class Event {
    // The program hands a navigation to the engine.
    asked,
    // The user asks for a page, as from a notice's button.
    user_asked,
    // A page commits in the view.
    committed,
    // A navigation fails; the action it returns is checked.
    failed,
    crashed,
    out_of_memory,
    // The engine reports the page process ended by the program. Whether that counts as a failure
    // depends on what came before it.
    ended_by_program,
    look,           // the once-a-second look: cpu, loading, program dialog
    answer,         // the answer to the question asked last
    stale_answer,   // the answer to the question asked before that one
    script_dialog,  // a script's dialog opens
    dialog_closed,  // the user answered or dismissed it
    restarted,      // a page process died as it launched: the program starts again in place
    not_restarted,  // the same, past the bound: the engine's error ends the program
    notice_on,      // the notice is on show or on its way: the program's navigations wait
    notice_off,
};

// One timed event and the action it must return. cpu, loading and program_dialog are read only by
// looks.
struct Step {
    double at;  // seconds
    Event event;
    Action expect = Action::none;
    // Load of the page process at this look, in cores. The cases treat 0.5 and above as busy and
    // 0.49 as not.
    double cpu = 0;
    // Whether the view is loading, which keeps a navigation from counting as lost.
    bool loading = false;
    // Whether a dialog of the program is open, which holds back both questions and endings.
    bool program_dialog = false;
};

// Looks once a second from `from` to `to` (both included), all the same.
void looks(std::vector<Step>& steps, double from, double to, double cpu, Action expect = Action::none,
           bool loading = false, bool program_dialog = false) {
    // Both ends are included, in whole seconds: looks(steps, 1, 9, ...) adds nine looks, and a
    // from past to adds none.
    for (double t = from; t <= to; ++t) steps.push_back({t, Event::look, expect, cpu, loading, program_dialog});
}

// A named series of steps; the name heads every failure message.
struct Case {
    std::string name;
    std::vector<Step> steps;
};

// Runs the steps and reports the first one whose action is not the expected.
void run(const Case& c) {
    // A fresh rules object per case, so no state leaks from one case into the next.
    KeeperRules rules;
    // Step times are offsets from this fixed point rather than the real clock, so each run sees
    // the same times.
    const auto start = KeeperRules::Clock::time_point() + std::chrono::hours(1);
    // Ids of the last two questions. They let a case answer the newest one or, as a stale answer,
    // the one before it.
    std::optional<std::uint64_t> last_question;
    std::optional<std::uint64_t> previous_question;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        // Fractional seconds such as 12.1 survive the cast to the clock's own unit.
        const auto now =
            start + std::chrono::duration_cast<KeeperRules::Clock::duration>(std::chrono::duration<double>(step.at));
        Action got = Action::none;
        switch (step.event) {
        case Event::asked: rules.asked(now); break;
        case Event::user_asked: rules.user_asked(now); break;
        case Event::committed: rules.committed(now); break;
        case Event::failed: got = rules.failed(); break;
        case Event::crashed: got = rules.ended(Ended::crashed, now); break;
        case Event::out_of_memory: got = rules.ended(Ended::out_of_memory, now); break;
        case Event::ended_by_program: got = rules.ended(Ended::by_program, now); break;
        case Event::look:
            got = rules.tick({now, step.cpu, step.loading, step.program_dialog});
            // Only an ask_page look opens a question, so only then do the ids shift.
            if (got == Action::ask_page) {
                previous_question = last_question;
                last_question = rules.question();
            }
            break;
        // value() throws if no question was asked yet, which fails the test.
        case Event::answer: rules.answered(last_question.value(), now); break;
        case Event::stale_answer: rules.answered(previous_question.value(), now); break;
        case Event::script_dialog: rules.script_dialog_opened(); break;
        case Event::dialog_closed: rules.script_dialog_closed(); break;
        case Event::notice_on:
        case Event::notice_off:
            // No call on the rules here. These steps check notice_shown, which holds from the
            // moment show_notice is returned until the user asks for a page.
            EXPECT_EQ(rules.notice_shown(), step.event == Event::notice_on) << c.name << ": step " << i;
            break;
        // Stands in for a new start of the program in place. The state is carried through its text
        // form into a fresh rules object, and that object's restarted call gives the action.
        case Event::restarted: {
            const auto before = rules.carried();
            ASSERT_TRUE(before.has_value()) << c.name << ": step " << i << ": no start in place";
            // What the new start finds in its environment.
            const std::string text = KeeperRules::carried_text(*before);
            // The round trip through the text must parse, or the new start would begin with
            // nothing carried.
            const auto carried = KeeperRules::carried_from_text(text);
            ASSERT_TRUE(carried.has_value()) << c.name << ": " << text;
            rules = KeeperRules();
            got = rules.restarted(*carried, now);
            break;
        }
        case Event::not_restarted:
            // The bound: the rules carry nothing, so no further start in place happens.
            ASSERT_FALSE(rules.carried().has_value()) << c.name << ": step " << i << ": a start in place";
            break;
        }
        // Compared as ints so that a mismatch prints both actions as numbers.
        ASSERT_EQ(static_cast<int>(got), static_cast<int>(step.expect))
            << c.name << ": step " << i << " at " << step.at << " s";
    }
}

// A page shown at `at` whose process then crashes `up` seconds later, idle meanwhile.
void crash_cycle(std::vector<Step>& steps, double at, double up, Action expect) {
    // With at 1 and up 5: commit at 1 s, idle looks at 2 to 5 s, crash at 6 s, and the crash's
    // action is checked.
    steps.push_back({at, Event::committed});
    looks(steps, at + 1, at + up - 1, 0.0);
    steps.push_back({at + up, Event::crashed, expect});
}

// A page shown at `at` that hangs at once: asked at the first busy look, ended
// 10 s later, which the engine then reports as the program's ending.
void hang_cycle(std::vector<Step>& steps, double at, Action expect) {
    // Idle looks run for 5 s, then the first busy look asks. The page stays busy and unanswered,
    // so the look 10 s after the question ends the process. The report of that ending, 0.2 s
    // later, must give expect. A cycle spans 16.2 s.
    steps.push_back({at, Event::committed});
    looks(steps, at + 1, at + 5, 0.0);
    steps.push_back({at + 6, Event::look, Action::ask_page, 1.0});
    looks(steps, at + 7, at + 15, 1.0);
    steps.push_back({at + 16, Event::look, Action::end_process, 1.0});
    steps.push_back({at + 16.2, Event::ended_by_program, expect});
}

// Three reloads come as failures allow, and the fourth failure brings the notice. The count starts
// over only once the page has been well for two minutes.
std::vector<Case> reload_cases() {
    std::vector<Case> cases;
    {
        // Crashes at 6, 16 and 26 s are reloaded; the one at 36 s brings the notice.
        Case c{"three reloads in quick succession, then the notice", {{0, Event::asked}}};
        for (int i = 0; i < 3; ++i) crash_cycle(c.steps, 1 + 10 * i, 5, Action::load_again);
        crash_cycle(c.steps, 31, 5, Action::show_notice);
        cases.push_back(c);
    }
    {
        // Cycles run 70 s apart, so a minute between failures does not renew the three reloads.
        // The fourth hang, ended at 227.2 s, brings the notice.
        Case c{"a page that hangs after each load, slower than a minute per cycle", {{0, Event::asked}}};
        for (int i = 0; i < 3; ++i) hang_cycle(c.steps, 1 + 70 * i, Action::load_again);
        hang_cycle(c.steps, 211, Action::show_notice);
        cases.push_back(c);
    }
    {
        // Commits come every 200 s and crashes 150 s after each, at 151 s, 351 s and so on. The
        // page is up more than two minutes before each crash, so all six are reloaded.
        Case c{"a page that fails once in a long while is reloaded every time", {{0, Event::asked}}};
        for (int i = 0; i < 6; ++i) crash_cycle(c.steps, 1 + 200 * i, 150, Action::load_again);
        cases.push_back(c);
    }
    {
        // Crashes at 91, 191, 291 and 391 s, each 90 s after its commit: the fourth still brings
        // the notice.
        Case c{"up a minute and a half between failures is not long enough", {{0, Event::asked}}};
        for (int i = 0; i < 3; ++i) crash_cycle(c.steps, 1 + 100 * i, 90, Action::load_again);
        crash_cycle(c.steps, 301, 90, Action::show_notice);
        cases.push_back(c);
    }
    {
        // Crashes at 111, 231, 351 and 471 s, each 110 s after its commit.
        Case c{"up 110 s between failures is not long enough either", {{0, Event::asked}}};
        for (int i = 0; i < 3; ++i) crash_cycle(c.steps, 1 + 120 * i, 110, Action::load_again);
        crash_cycle(c.steps, 361, 110, Action::show_notice);
        cases.push_back(c);
    }
    {
        // Committed at 40 s, the page is idle for two minutes by the look at 160 s. The crash at
        // 160.5 s is reloaded, even though three reloads were spent.
        Case c{"up and well for exactly two minutes: the budget afresh", {{0, Event::asked}}};
        for (int i = 0; i < 3; ++i) crash_cycle(c.steps, 1 + 10 * i, 5, Action::load_again);
        c.steps.push_back({40, Event::committed});
        looks(c.steps, 41, 160, 0.0);
        c.steps.push_back({160.5, Event::crashed, Action::load_again});
        cases.push_back(c);
    }
    {
        // Each busy look asks and is answered half a second later, followed by an idle look,
        // through to 169 s.
        Case c{"busy but answering for two minutes is well", {{0, Event::asked}}};
        for (int i = 0; i < 3; ++i) crash_cycle(c.steps, 1 + 10 * i, 5, Action::load_again);
        c.steps.push_back({40, Event::committed});
        for (double t = 41; t < 170; t += 2) {
            c.steps.push_back({t, Event::look, Action::ask_page, 1.0});
            c.steps.push_back({t + 0.5, Event::answer});
            c.steps.push_back({t + 1, Event::look, Action::none, 0.0});
        }
        c.steps.push_back({171, Event::crashed, Action::load_again});
        cases.push_back(c);
    }
    {
        // The look at 159 s asks and the one at 160 s finds no answer, so the page is not well at
        // the two-minute mark. The crash at 161 s brings the notice.
        Case c{"a question open at the two minutes' mark: not well yet", {{0, Event::asked}}};
        for (int i = 0; i < 3; ++i) crash_cycle(c.steps, 1 + 10 * i, 5, Action::load_again);
        c.steps.push_back({40, Event::committed});
        looks(c.steps, 41, 158, 0.0);
        c.steps.push_back({159, Event::look, Action::ask_page, 1.0});
        c.steps.push_back({160, Event::look, Action::none, 1.0});
        c.steps.push_back({161, Event::crashed, Action::show_notice});
        cases.push_back(c);
    }
    // A crash at 166 s, 66.5 s after the answer at 99.5 s, brings the notice. A crash at 226 s,
    // 126.5 s after the answer, is reloaded. In both cases the commit at 40 s is over two minutes
    // back.
    for (const double crash : {166.0, 226.0}) {
        // Silent for 10 s ends the spell; the answer, at last, starts one.
        Case c{crash < 200 ? "silent for a minute, then answering: not yet well a minute after the answer"
                           : "silent for a minute, then answering: well two minutes after the answer",
               {{0, Event::asked}}};
        for (int i = 0; i < 3; ++i) crash_cycle(c.steps, 1 + 10 * i, 5, Action::load_again);
        c.steps.push_back({40, Event::committed});
        c.steps.push_back({41, Event::look, Action::ask_page, 1.0});
        // At 0.2 of a core the unanswered question never ends the process; it only keeps the page
        // from counting as well.
        looks(c.steps, 42, 99, 0.2);  // waiting for something
        c.steps.push_back({99.5, Event::answer});
        looks(c.steps, 100, crash - 1, 0.0);
        c.steps.push_back({crash, Event::crashed, crash < 200 ? Action::show_notice : Action::load_again});
        cases.push_back(c);
    }
    {
        // Committed at 40 s and crashing at 201 s, 161 s later. The question from 41 s is never
        // answered, so the crash brings the notice.
        Case c{"up for two minutes but silent the while is not well", {{0, Event::asked}}};
        for (int i = 0; i < 3; ++i) crash_cycle(c.steps, 1 + 10 * i, 5, Action::load_again);
        c.steps.push_back({40, Event::committed});
        c.steps.push_back({41, Event::look, Action::ask_page, 0.9});
        looks(c.steps, 42, 200, 0.2);  // waiting for something, never answering
        c.steps.push_back({201, Event::crashed, Action::show_notice});
        cases.push_back(c);
    }
    {
        // With one failure in, out of memory is reloaded just as a crash would be.
        Case c{"out of memory counts as a failure", {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::out_of_memory, Action::load_again});
        cases.push_back(c);
    }
    {
        // An ending the rules never asked for with end_process, reported as the program's own,
        // gives no action.
        Case c{"the program's own ending of the page is no failure", {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::ended_by_program, Action::none});
        cases.push_back(c);
    }
    {
        // The hang's ending is reloaded. The later program ending at 21 s, with no end_process
        // before it, gives nothing.
        Case c{"the program's own ending after a hang is still no failure", {{0, Event::asked}}};
        hang_cycle(c.steps, 1, Action::load_again);
        c.steps.push_back({20, Event::committed});
        c.steps.push_back({21, Event::ended_by_program, Action::none});
        cases.push_back(c);
    }
    return cases;
}

// Brings the rules to the notice: three reloads spent, the fourth failure.
std::vector<Step> to_notice() {
    std::vector<Step> steps{{0, Event::asked}};
    for (int i = 0; i < 3; ++i) crash_cycle(steps, 1 + 10 * i, 5, Action::load_again);
    crash_cycle(steps, 31, 5, Action::show_notice);
    return steps;
}

// Whatever goes wrong with the notice itself, the next step is the notice without the engine, and
// after that nothing more happens by itself.
std::vector<Case> notice_cases() {
    std::vector<Case> cases;
    {
        // Busy looks from 39 to 120 s neither ask nor end anything.
        Case c{"the notice's process ends before it shows: the notice without the engine", to_notice()};
        c.steps.push_back({37, Event::crashed, Action::show_native_notice});
        c.steps.push_back({38, Event::crashed, Action::none});
        looks(c.steps, 39, 120, 1.0);  // nothing more, ever, by itself
        cases.push_back(c);
    }
    {
        Case c{"the notice shown, then its process ends: the notice without the engine", to_notice()};
        c.steps.push_back({37, Event::committed});
        looks(c.steps, 38, 60, 0.0);
        c.steps.push_back({61, Event::crashed, Action::show_native_notice});
        cases.push_back(c);
    }
    {
        // The notice's navigation is never asked for again. Ten seconds without it committing, at
        // 46 s, bring the native notice.
        Case c{"the notice's own navigation lost: the notice without the engine", to_notice()};
        looks(c.steps, 37, 45, 0.0);
        c.steps.push_back({46, Event::look, Action::show_native_notice});
        looks(c.steps, 47, 80, 0.0);
        // The view behind it commits late: it is not looked at.
        c.steps.push_back({81, Event::committed});
        looks(c.steps, 82, 120, 1.0);
        // notice_shown still holds after the late commit.
        c.steps.push_back({120.5, Event::notice_on});
        cases.push_back(c);
    }
    {
        // A failed load of the notice's own page brings the native notice, unlike an ordinary
        // page's failure.
        Case c{"the notice's own page fails to load: the notice without the engine", to_notice()};
        c.steps.push_back({37, Event::failed, Action::show_native_notice});
        looks(c.steps, 38, 80, 0.0);
        cases.push_back(c);
    }
    {
        // Failures to load, here twice, bring neither a reload nor the notice.
        Case c{"a page that fails to load is no reason for the notice", {{0, Event::asked}}};
        c.steps.push_back({1, Event::failed, Action::none});
        c.steps.push_back({2, Event::asked});
        c.steps.push_back({3, Event::failed, Action::none});
        cases.push_back(c);
    }
    {
        // The user's page commits at 50 s, so the crash at 65 s is reloaded with three reloads
        // afresh.
        Case c{"the notice's button: the page again, with reloads afresh", to_notice()};
        c.steps.push_back({37, Event::committed});  // the notice
        c.steps.push_back({50, Event::committed});  // the page, asked for by the user
        crash_cycle(c.steps, 60, 5, Action::load_again);
        cases.push_back(c);
    }
    {
        // notice_shown is already true at 36.5 s, once show_notice was returned. The user's ask at
        // 50 s clears it, and the crash at 56 s is reloaded.
        Case c{"the native notice's button: the page again, with reloads afresh", to_notice()};
        c.steps.push_back({36.5, Event::notice_on});  // on its way
        c.steps.push_back({37, Event::crashed, Action::show_native_notice});
        c.steps.push_back({37.5, Event::notice_on});
        c.steps.push_back({50, Event::user_asked});
        c.steps.push_back({50.5, Event::notice_off});
        crash_cycle(c.steps, 51, 5, Action::load_again);
        cases.push_back(c);
    }
    return cases;
}

// A navigation handed but neither committed, failed nor loading is asked for again every 10 s,
// twice, and then the notice comes. The native notice follows 10 s after that.
std::vector<Case> lost_navigation_cases() {
    std::vector<Case> cases;
    {
        Case c{"a navigation neither committed, failed nor loading is asked for twice more, then the notice",
               {{0, Event::asked}}};
        looks(c.steps, 1, 9, 0.0);
        c.steps.push_back({10, Event::look, Action::ask_again});
        looks(c.steps, 11, 19, 0.0);
        c.steps.push_back({20, Event::look, Action::ask_again});
        looks(c.steps, 21, 29, 0.0);
        c.steps.push_back({30, Event::look, Action::show_notice});
        looks(c.steps, 31, 39, 0.0);
        c.steps.push_back({40, Event::look, Action::show_native_notice});
        cases.push_back(c);
    }
    {
        // loading is true the whole while, so the navigation is never asked for again.
        Case c{"a slow site is not asked again: the view is loading", {{0, Event::asked}}};
        looks(c.steps, 1, 120, 0.0, Action::none, true);
        c.steps.push_back({121, Event::committed});
        looks(c.steps, 122, 150, 0.0);
        cases.push_back(c);
    }
    {
        Case c{"a site that is down is not asked again: the navigation failed", {{0, Event::asked}}};
        c.steps.push_back({2, Event::failed});
        looks(c.steps, 3, 60, 0.0);
        cases.push_back(c);
    }
    {
        // The failure at 22 s resets the count: the navigation asked at 30 s is asked for again at
        // 40 s instead of meeting the notice.
        Case c{"a failed navigation ends the count of asking again", {{0, Event::asked}}};
        looks(c.steps, 1, 9, 0.0);
        c.steps.push_back({10, Event::look, Action::ask_again});
        looks(c.steps, 11, 19, 0.0);
        c.steps.push_back({20, Event::look, Action::ask_again});
        c.steps.push_back({22, Event::failed});
        c.steps.push_back({30, Event::asked});
        looks(c.steps, 31, 39, 0.0);
        c.steps.push_back({40, Event::look, Action::ask_again});
        cases.push_back(c);
    }
    {
        // After the commit at 12 s, the navigation asked at 20 s gets both its asks again, at 30
        // and 40 s.
        Case c{"a committed page ends the count of asking again", {{0, Event::asked}}};
        looks(c.steps, 1, 9, 0.0);
        c.steps.push_back({10, Event::look, Action::ask_again});
        c.steps.push_back({12, Event::committed});
        c.steps.push_back({20, Event::asked});
        looks(c.steps, 21, 29, 0.0);
        c.steps.push_back({30, Event::look, Action::ask_again});
        looks(c.steps, 31, 39, 0.0);
        c.steps.push_back({40, Event::look, Action::ask_again});
        cases.push_back(c);
    }
    {
        // The reload after the crash at 2 s is itself watched, and is asked for again at 12 s.
        Case c{"a reload that the engine loses is asked for again too", {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::crashed, Action::load_again});
        looks(c.steps, 3, 11, 0.0);
        c.steps.push_back({12, Event::look, Action::ask_again});
        cases.push_back(c);
    }
    {
        // The user's navigation at 50 s is asked for again at 60 and 70 s and brings the notice at
        // 80 s.
        Case c{"the user's navigation from the notice without the engine is watched afresh", to_notice()};
        c.steps.push_back({37, Event::crashed, Action::show_native_notice});
        c.steps.push_back({50, Event::user_asked});
        looks(c.steps, 51, 59, 0.0);
        c.steps.push_back({60, Event::look, Action::ask_again});
        looks(c.steps, 61, 69, 0.0);
        c.steps.push_back({70, Event::look, Action::ask_again});
        looks(c.steps, 71, 79, 0.0);
        c.steps.push_back({80, Event::look, Action::show_notice});
        cases.push_back(c);
    }
    {
        // The count of asking again stood at two when the page's process
        // ended and the notice came; the user's navigation starts it afresh.
        Case c{"the user's navigation is asked for again twice, whatever was asked before", {{0, Event::asked}}};
        // Crashes at 6, 16 and 26 s. The reload at 26 s is lost and is asked for again at 36 and
        // 46 s; the crash at 47 s is the fourth failure.
        for (int i = 0; i < 3; ++i) crash_cycle(c.steps, 1 + 10 * i, 5, Action::load_again);
        looks(c.steps, 27, 35, 0.0);  // the third reload is lost
        c.steps.push_back({36, Event::look, Action::ask_again});
        looks(c.steps, 37, 45, 0.0);
        c.steps.push_back({46, Event::look, Action::ask_again});
        c.steps.push_back({47, Event::crashed, Action::show_notice});
        c.steps.push_back({48, Event::crashed, Action::show_native_notice});
        c.steps.push_back({60, Event::user_asked});
        looks(c.steps, 61, 69, 0.0);
        c.steps.push_back({70, Event::look, Action::ask_again});
        cases.push_back(c);
    }
    {
        // The commit at 5 s came with no asked before it: nothing is waiting, so no look asks
        // again.
        Case c{"a page's own navigations, started or ignored, are not watched for loss", {{0, Event::asked}}};
        c.steps.push_back({1, Event::committed});
        c.steps.push_back({5, Event::committed});  // a link in the page
        looks(c.steps, 6, 60, 0.0);
        cases.push_back(c);
    }
    return cases;
}

// Going by these cases, a page is hung when it is busy, half a core or more over the last 10 s of
// looks, and silent, with a question unanswered for 10 s. An open dialog, the program's or a
// script's, holds this off.
std::vector<Case> hang_cases() {
    std::vector<Case> cases;
    {
        // Asked at 2 s and busy with no answer, the process is ended at the look at 12 s. The
        // engine's report of that ending is reloaded.
        Case c{"busy and silent for 10 s: ended, and loaded again", {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::look, Action::ask_page, 0.9});
        looks(c.steps, 3, 11, 0.9);
        c.steps.push_back({12, Event::look, Action::end_process, 0.9});
        c.steps.push_back({12.1, Event::ended_by_program, Action::load_again});
        cases.push_back(c);
    }
    {
        Case c{"an idle page is never asked", {{0, Event::asked}, {1, Event::committed}}};
        looks(c.steps, 2, 600, 0.1);
        cases.push_back(c);
    }
    {
        // Asked every 2 s and answered within half a second, the process is never ended.
        Case c{"busy but answering: asked again and again, never ended", {{0, Event::asked}, {1, Event::committed}}};
        for (double t = 2; t < 40; t += 2) {
            c.steps.push_back({t, Event::look, Action::ask_page, 1.0});
            c.steps.push_back({t + 0.5, Event::answer});
            c.steps.push_back({t + 1, Event::look, Action::none, 0.0});
        }
        cases.push_back(c);
    }
    {
        // Unanswered for 29 s, but at 0.02 of a core: not busy, so never ended.
        Case c{"silent but not working (a slow synchronous request): left alone",
               {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::look, Action::ask_page, 0.9});
        looks(c.steps, 3, 30, 0.02);
        c.steps.push_back({31, Event::answer});
        looks(c.steps, 32, 40, 0.0);
        cases.push_back(c);
    }
    {
        Case c{"silent and only half busy through the last 10 s: ended only once busy enough",
               {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::look, Action::ask_page, 0.9});
        looks(c.steps, 3, 20, 0.3);
        // At 23 s the window, 14 to 23 s, holds three looks at 0.9 and seven at 0.3, which is 0.48
        // of a core: under half, so no ending yet.
        looks(c.steps, 21, 23, 0.9);
        // Four busy looks and six at 0.3 within the last 10 s: more than half a core.
        c.steps.push_back({24, Event::look, Action::end_process, 0.9});
        cases.push_back(c);
    }
    {
        // The question at 2 s does not count while the dialog is open. After the dialog closes, a
        // new question comes at 41 s and the ending at 51 s.
        Case c{"a script's dialog waits, then the script never yields: ended 10 s after the dialog closed",
               {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::look, Action::ask_page, 0.9});
        c.steps.push_back({3, Event::script_dialog});
        looks(c.steps, 3, 40, 0.0);  // the user reads the dialog
        c.steps.push_back({40.5, Event::dialog_closed});
        c.steps.push_back({41, Event::look, Action::ask_page, 1.0});
        looks(c.steps, 42, 50, 1.0);
        c.steps.push_back({51, Event::look, Action::end_process, 1.0});
        cases.push_back(c);
    }
    {
        // Busy looks for 58 s with the dialog open ask nothing; the first look after it closes
        // asks.
        Case c{"a script's dialog open while the page's workers keep its process busy: left alone",
               {{0, Event::asked}, {1, Event::committed}, {2, Event::script_dialog}}};
        looks(c.steps, 3, 60, 1.0);
        c.steps.push_back({60.5, Event::dialog_closed});
        c.steps.push_back({61, Event::look, Action::ask_page, 1.0});
        cases.push_back(c);
    }
    {
        // After the crash the dialog is gone, so the busy look at 5 s asks.
        Case c{"a page process that ends takes its dialog with it",
               {{0, Event::asked}, {1, Event::committed}, {2, Event::script_dialog}}};
        c.steps.push_back({3, Event::crashed, Action::load_again});
        c.steps.push_back({4, Event::committed});
        c.steps.push_back({5, Event::look, Action::ask_page, 1.0});
        cases.push_back(c);
    }
    {
        // 0.5 of a core counts as busy: the bound is inclusive.
        Case c{"exactly half a core: asked, and ended when silent", {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::look, Action::ask_page, 0.5});
        looks(c.steps, 3, 11, 0.5);
        c.steps.push_back({12, Event::look, Action::end_process, 0.5});
        cases.push_back(c);
    }
    {
        Case c{"just under half a core: not asked", {{0, Event::asked}, {1, Event::committed}}};
        looks(c.steps, 2, 60, 0.49);
        cases.push_back(c);
    }
    {
        // At 13 s the look at 3 s is 10 s old: out of the window, which holds
        // the looks of the last 10 s (4..13 s: 0.46 of a core on average).
        Case c{"the busy window holds the looks of the last 10 s, not one 10 s old",
               {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::look, Action::ask_page, 1.0});
        c.steps.push_back({3, Event::look, Action::none, 0.9});
        // At 12 s the window, 3 to 12 s, holds 0.9 and nine looks at 0.4, which is 0.45 of a core.
        // So the question from 2 s, now 10 s old, ends nothing.
        looks(c.steps, 4, 12, 0.4);
        c.steps.push_back({13, Event::look, Action::none, 1.0});
        cases.push_back(c);
    }
    {
        // With no report 10 s after end_process, the look at 22 s loads again on its own. The late
        // report then gives nothing, and so does a later ending by the program.
        Case c{"a hung page's process ended but never reported ended: loaded again 10 s later",
               {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::look, Action::ask_page, 1.0});
        looks(c.steps, 3, 11, 1.0);
        c.steps.push_back({12, Event::look, Action::end_process, 1.0});
        looks(c.steps, 13, 21, 1.0);  // neither asked nor ended again meanwhile
        c.steps.push_back({22, Event::look, Action::load_again, 1.0});
        c.steps.push_back({23, Event::ended_by_program, Action::none});  // reported at last
        c.steps.push_back({24, Event::committed});
        c.steps.push_back({25, Event::ended_by_program, Action::none});  // the program's way out
        cases.push_back(c);
    }
    {
        // All 59 looks with the program's dialog open ask nothing; the first look without it asks.
        Case c{"a dialog of the program's open: no question, no ending", {{0, Event::asked}, {1, Event::committed}}};
        looks(c.steps, 2, 60, 1.0, Action::none, false, true);
        c.steps.push_back({61, Event::look, Action::ask_page, 1.0});
        cases.push_back(c);
    }
    {
        // The answer at 5.5 s is to the question at 2 s, which was asked of the process that
        // crashed. So the look at 15 s still ends the new process.
        Case c{"an answer from a process that was replaced does not count", {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::look, Action::ask_page, 1.0});
        c.steps.push_back({3, Event::crashed, Action::load_again});
        c.steps.push_back({4, Event::committed});
        c.steps.push_back({5, Event::look, Action::ask_page, 1.0});
        c.steps.push_back({5.5, Event::stale_answer});
        looks(c.steps, 6, 14, 1.0);
        c.steps.push_back({15, Event::look, Action::end_process, 1.0});
        cases.push_back(c);
    }
    {
        // The answer at 11 s, 9 s after the question, holds off the ending. The next question, at
        // 12 s, goes unanswered and the process is ended at 22 s.
        Case c{"an answer from the process asked counts", {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::look, Action::ask_page, 1.0});
        looks(c.steps, 3, 10, 1.0);
        c.steps.push_back({11, Event::answer});
        c.steps.push_back({12, Event::look, Action::ask_page, 1.0});
        looks(c.steps, 13, 21, 1.0);
        c.steps.push_back({22, Event::look, Action::end_process, 1.0});
        cases.push_back(c);
    }
    {
        // A process with no committed page is not asked, however busy it is.
        Case c{"no page committed in the process: nothing asked", {{0, Event::asked}}};
        looks(c.steps, 1, 9, 1.0, Action::none, true);
        cases.push_back(c);
    }
    {
        Case c{"the page's process ended: nothing asked until a page commits again",
               {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::crashed, Action::load_again});
        looks(c.steps, 3, 20, 1.0, Action::none, true);
        cases.push_back(c);
    }
    {
        // The commit at 3 s voids the question at 2 s. Its answer at 4.5 s does not count, and the
        // look at 14 s ends the process.
        Case c{"a commit voids the question to the page before it", {{0, Event::asked}, {1, Event::committed}}};
        c.steps.push_back({2, Event::look, Action::ask_page, 1.0});
        c.steps.push_back({3, Event::committed});
        c.steps.push_back({4, Event::look, Action::ask_page, 1.0});
        c.steps.push_back({4.5, Event::stale_answer});
        looks(c.steps, 5, 13, 1.0);
        c.steps.push_back({14, Event::look, Action::end_process, 1.0});
        cases.push_back(c);
    }
    return cases;
}

// Each start in place follows a page process dying at launch. Starts share the reload budget with
// crashes and are bounded when they come in a row.
std::vector<Case> restart_cases() {
    std::vector<Case> cases;
    {
        // Starts at 1 to 3 s reload, the one at 4 s brings the notice and the one at 5 s the
        // native notice. The user's ask at 61 s makes the start at 62 s reload again.
        Case c{"every launch dies: three starts load again, then the notice, then the notice without the engine",
               {{0, Event::asked}}};
        for (double t = 1; t < 4; ++t) c.steps.push_back({t, Event::restarted, Action::load_again});
        c.steps.push_back({4, Event::restarted, Action::show_notice});
        c.steps.push_back({5, Event::restarted, Action::show_native_notice});
        looks(c.steps, 6, 60, 0.0);  // nothing more by itself
        c.steps.push_back({61, Event::user_asked});
        c.steps.push_back({62, Event::restarted, Action::load_again});
        cases.push_back(c);
    }
    {
        // Two crashes and then two deaths at launch: the fourth failure, at 18 s, brings the
        // notice.
        Case c{"deaths at launch and crashes share the three reloads", {{0, Event::asked}}};
        crash_cycle(c.steps, 1, 5, Action::load_again);
        crash_cycle(c.steps, 11, 5, Action::load_again);
        c.steps.push_back({17, Event::restarted, Action::load_again});
        c.steps.push_back({18, Event::restarted, Action::show_notice});
        cases.push_back(c);
    }
    {
        // Committed at 31 s and well until the death at 156 s, 125 s later, so that death is
        // reloaded.
        Case c{"a page well for two minutes, then a death at launch: three reloads afresh", {{0, Event::asked}}};
        for (int i = 0; i < 3; ++i) crash_cycle(c.steps, 1 + 10 * i, 5, Action::load_again);
        c.steps.push_back({31, Event::committed});
        looks(c.steps, 32, 155, 0.0);
        c.steps.push_back({156, Event::restarted, Action::load_again});
        cases.push_back(c);
    }
    {
        Case c{"the shown notice's next process dies at launch: the notice without the engine", to_notice()};
        c.steps.push_back({37, Event::committed});
        c.steps.push_back({40, Event::restarted, Action::show_native_notice});
        cases.push_back(c);
    }
    {
        // The notice without the engine launches nothing, but should the
        // engine launch a process by itself and it die, the chain would go on.
        Case c{"under the notice without the engine, a sixth start in a row is refused", {{0, Event::asked}}};
        // Five starts, at 1 to 5 s. The sixth would be refused, and 195 s of idle looks with
        // nothing committed do not change that.
        for (double t = 1; t < 4; ++t) c.steps.push_back({t, Event::restarted, Action::load_again});
        c.steps.push_back({4, Event::restarted, Action::show_notice});
        c.steps.push_back({5, Event::restarted, Action::show_native_notice});
        looks(c.steps, 6, 200, 0.0);  // time alone makes the bound no wider
        c.steps.push_back({201, Event::not_restarted});
        cases.push_back(c);
    }
    {
        // The user's ask at 10 s resets the count: five more starts, then the bound.
        Case c{"the user's press on the notice counts the starts afresh", {{0, Event::asked}}};
        for (double t = 1; t < 4; ++t) c.steps.push_back({t, Event::restarted, Action::load_again});
        c.steps.push_back({4, Event::restarted, Action::show_notice});
        c.steps.push_back({5, Event::restarted, Action::show_native_notice});
        c.steps.push_back({10, Event::user_asked});
        for (double t = 11; t < 14; ++t) c.steps.push_back({t, Event::restarted, Action::load_again});
        c.steps.push_back({14, Event::restarted, Action::show_notice});
        c.steps.push_back({15, Event::restarted, Action::show_native_notice});
        c.steps.push_back({16, Event::not_restarted});
        cases.push_back(c);
    }
    {
        // The commit of the user's page at 20 s resets the count the same way.
        Case c{"the notice's button pressed in the view counts the starts afresh", {{0, Event::asked}}};
        for (double t = 1; t < 4; ++t) c.steps.push_back({t, Event::restarted, Action::load_again});
        c.steps.push_back({4, Event::restarted, Action::show_notice});
        c.steps.push_back({5, Event::committed});   // the notice shows
        c.steps.push_back({20, Event::committed});  // its button loads the page
        for (double t = 21; t < 24; ++t) c.steps.push_back({t, Event::restarted, Action::load_again});
        c.steps.push_back({24, Event::restarted, Action::show_notice});
        c.steps.push_back({25, Event::restarted, Action::show_native_notice});
        c.steps.push_back({26, Event::not_restarted});
        cases.push_back(c);
    }
    {
        // 122 s of being well after the commit at 4 s reset the count too.
        Case c{"a page well for two minutes between starts counts the starts afresh", {{0, Event::asked}}};
        for (double t = 1; t < 4; ++t) c.steps.push_back({t, Event::restarted, Action::load_again});
        c.steps.push_back({4, Event::committed});
        looks(c.steps, 5, 125, 0.0);
        for (double t = 126; t < 129; ++t) c.steps.push_back({t, Event::restarted, Action::load_again});
        c.steps.push_back({129, Event::restarted, Action::show_notice});
        c.steps.push_back({130, Event::restarted, Action::show_native_notice});
        c.steps.push_back({131, Event::not_restarted});
        cases.push_back(c);
    }
    return cases;
}

TEST(KeeperRules, LoadsAgainThreeTimesUntilThePageHasBeenWell) {
    for (const Case& c : reload_cases()) run(c);
}

TEST(KeeperRules, NoticeNeverLoops) {
    for (const Case& c : notice_cases()) run(c);
}

TEST(KeeperRules, LostNavigation) {
    for (const Case& c : lost_navigation_cases()) run(c);
}

TEST(KeeperRules, HungMeansBusyAndSilent) {
    for (const Case& c : hang_cases()) run(c);
}

TEST(KeeperRules, StartsInPlace) {
    for (const Case& c : restart_cases()) run(c);
}

// The text is flag:failures:starts. Each field must be plain digits with nothing around it; the
// flag must be 0 or 1, failures at most 3 and starts under 5. A two-field text reads as having no
// starts.
TEST(KeeperRules, CarriedText) {
    using Carried = KeeperRules::Carried;
    const std::pair<std::string, std::optional<Carried>> rows[] = {
        {"0:0:0", Carried{false, 0, 0}},
        {"1:3:4", Carried{true, 3, 4}},
        {"0:1:5", std::nullopt},  // at the bound: no start in place carries it
        {"0:4:0", std::nullopt},  // more failures than reloads
        {"2:0:0", std::nullopt},
        {"0:0:-1", std::nullopt},
        {"0:0:1x", std::nullopt},
        {"0:0:1:", std::nullopt},
        {"0:0:1:1", std::nullopt},
        {"0:0:", std::nullopt},
        {"0::1", std::nullopt},
        {"0:0:99999999999999999999999", std::nullopt},
        // Carried by a program of an earlier version, before starts were
        // counted: no start counted.
        {"0:0", Carried{false, 0, 0}},
        {"1:3", Carried{true, 3, 0}},
        {"0:4", std::nullopt},
        {"2:0", std::nullopt},
        {"0:-1", std::nullopt},
        {"-1:0", std::nullopt},
        {"0:1x", std::nullopt},
        {"0:1:", std::nullopt},
        {"0;1", std::nullopt},
        {"0 1", std::nullopt},
        {"0:", std::nullopt},
        {"0", std::nullopt},
        {":1", std::nullopt},
        {" 0:1", std::nullopt},
        {"0:1 ", std::nullopt},
        {"", std::nullopt},
        {"0:99999999999999999999999", std::nullopt},
    };
    for (const auto& [text, carried] : rows)
        EXPECT_EQ(KeeperRules::carried_from_text(text), carried) << '"' << text << '"';
    // What a restart writes, a new start reads back.
    for (const Carried carried : {Carried{false, 1, 0}, Carried{true, 3, 4}})
        EXPECT_EQ(KeeperRules::carried_from_text(KeeperRules::carried_text(carried)), carried);
}

// ask hands a navigation at once unless one already handed has not started; otherwise it waits,
// and a later ask replaces it. started hands over the waiting one, if any. forget drops both the
// waiting one and the wait itself, so the next ask is handed at once.
TEST(NavigationOrder, ANavigationWaitsForTheOneBeforeToStart) {
    struct Turn {
        const char* ask;  // null: the engine reports the start (or failure) of the one handed last
        std::optional<std::string> hand;
        // When set, order.forget is called after this step's ask.
        bool forget = false;
    };
    const Turn turns[] = {
        {"http://a/1", "http://a/1"},
        {"http://a/2", std::nullopt},  // waits for the first to start
        {"http://a/3", std::nullopt},  // replaces the one that waited
        {nullptr, "http://a/3"},
        {"http://a/4", std::nullopt},  // the one just handed has not started yet
        {nullptr, "http://a/4"},
        {nullptr, std::nullopt},
        {"http://a/5", "http://a/5"},
        {"http://a/6", std::nullopt, true},  // the program loads again by itself: nothing waits
        {"http://a/7", "http://a/7"},
        {nullptr, std::nullopt},  // the one forgotten is gone for good
    };
    NavigationOrder order;
    for (const Turn& step : turns) {
        const auto handed = step.ask != nullptr ? order.ask(step.ask) : order.started();
        EXPECT_EQ(handed, step.hand) << (step.ask != nullptr ? step.ask : "started");
        if (step.forget) order.forget();
    }
}

// Standard error tells the three ways a page process ends apart.
TEST(KeeperRules, EachWayThePageProcessEndsHasItsOwnWords) {
    // The set keeps distinct texts only, so a size of three means no two ways of ending share
    // their words.
    std::set<std::string_view> texts;
    for (const auto how :
         {KeeperRules::Ended::crashed, KeeperRules::Ended::out_of_memory, KeeperRules::Ended::by_program}) {
        EXPECT_FALSE(ended_text(how).empty());
        texts.insert(ended_text(how));
    }
    EXPECT_EQ(texts.size(), 3u);
}

// A page process's memory is read again before a page growing at the
// fastest could pass the limit: never later than the once-a-second look,
// never so soon that the reads themselves cost.
TEST(PageMemory, ReadAgainBeforeTheFastestGrowthPassesTheLimit) {
    using std::chrono::milliseconds;
    constexpr std::uint64_t mb = 1 << 20;
    // The expected waits match the time that growth at 4 GiB a second would take to cover what is
    // left below the limit: 326 ms from 200 MiB, 125 ms from 1024 MiB, and never under 50 ms.
    const struct {
        std::uint64_t resident;
        milliseconds next;
    } cases[] = {
        {0, milliseconds(375)},                            // the whole limit, at 4 GiB a second
        {200 * mb, milliseconds(326)},                     // a page at rest
        {1024 * mb, milliseconds(125)},                    // a gigabyte in: one canvas more would pass it
        {PageMemory::limit - 100 * mb, milliseconds(50)},  // no sooner than that
        {PageMemory::limit, milliseconds(50)},
        {PageMemory::limit * 3, milliseconds(50)},  // past it, being ended: no wrap to a late read
    };
    for (const auto& c : cases) {
        // Failures show the resident size in MiB.
        SCOPED_TRACE(c.resident / mb);
        EXPECT_EQ(PageMemory::next_read(c.resident), c.next);
    }
}

}  // namespace
}  // namespace nubeko
