// The program's core over the recording platform: start-up and its order, the
// window description and placement, keys and focus, every close, the end
// routines and both stops, the fatal-error box's text included.
#include <gtest/gtest.h>

#include "app/main_window.hpp"
#include "app/shell.hpp"
#include "app/window_description.hpp"
#include "browser/text_size.hpp"
#include "tests/program_fixture.hpp"

namespace nubeko {
namespace {

using testing::ProgramFixture;
using testing::RecordingPlatform;

// String literal concatenation joins the host macro into the address that the pane's navigate
// entries must match.
const std::string start_page = "http://" NUBEKO_SITE_HOST "/images/nubeko/index.html";

// Gives each TEST_F the fixture's platform, shell, run and the shared allocator statics.
class Program : public ProgramFixture {};

TEST_F(Program, StartsBuildsRunsAndStopsInOrder) {
    int ended_while_running = -1;
    platform.in_event_loop = [&](RecordingPlatform& p) {
        // ended is read inside the loop, where the end routine must not have run yet.
        ended_while_running = ended;
        // press returns true when the program takes the key; a bare Escape asks for the close that
        // ends the run.
        EXPECT_TRUE(p.press(Key::escape));
    };
    EXPECT_EQ(run(), 0);

    // The whole recorded start-up, run and stop. 566,182 centres 788x716 on a 1920x1080 display at
    // the origin: (1920 - 788) / 2 = 566 and (1080 - 716) / 2 = 182.
    const std::vector<std::string> expected = {
        "initialise_component_system",
        "set_working_directory /opt/nubeko/bin",
        "reset_floating_point",
        "process_pending_events",
        "create_window 566,182 788x716 title=[]",
        // units in reverse order: the pane, which already opens the start page
        "create_child_area -8,0 792x688",
        "create_web_view 792x688",
        "set_offline 0",
        "set_silent 0",
        "set_text_size 2",
        "navigate " + start_page,
        // then the timer, not running
        "create_countdown",
        "show_child_area",
        "process_pending_events",
        // the created handler: timer first, then the address again
        "countdown_start 1000",
        "navigate " + start_page,
        "show_window",
        "no_saved_focus",
        "focus_web_view",
        "run_event_loop",
        "request_close",
        "destroy_countdown",
        "destroy_web_view",
        "destroy_child_area",
        "destroy_window",
        "post_quit 0",
        "event_loop_ended",
        "shutdown_component_system",
    };
    // The log must match entry for entry, so any step that is added or moved fails here.
    EXPECT_EQ(platform.log, expected);
    EXPECT_EQ(initialised, 1);
    EXPECT_EQ(ended_while_running, 0);
    EXPECT_EQ(ended, 1);
}

TEST_F(Program, EveryCloseRequestEndsTheProgramWithStatusZero) {
    struct Case {
        const char* what;
        void (*user)(RecordingPlatform&);
        bool before_the_loop;  // the user closes the window while start-up processes waiting events
    };
    const Case cases[] = {
        // Close box, window menu and the system's keystroke all arrive as one close request.
        {"close box", [](RecordingPlatform& p) { p.window_events->close_requested(); }, false},
        {"Escape", [](RecordingPlatform& p) { p.press(Key::escape); }, false},
        {"close box during start-up",
         [](RecordingPlatform& p) {
             // The first pending-events pass comes before create_window, so the close is only sent
             // once a window exists to receive it.
             if (p.window_exists) p.window_events->close_requested();
         },
         true},
    };
    for (const Case& c : cases) {
        RecordingPlatform p;
        (c.before_the_loop ? p.in_pending_events : p.in_event_loop) = c.user;
        // Each row gets its own platform, so it needs its own shell; run_on is static for this
        // reason.
        Shell s(p, allocate);
        // These counters are static and shared by every row, so they are reset before each run.
        initialised = 0;
        ended = 0;
        EXPECT_EQ(run_on(s), 0) << c.what;
        EXPECT_FALSE(p.window_exists) << c.what;
        EXPECT_EQ(initialised, 1) << c.what;
        EXPECT_EQ(ended, 1) << c.what;
        // The loop ends on the quit request; a window gone before the loop
        // leaves nothing to wait for, and no quit request is posted.
        EXPECT_EQ(p.position("run_event_loop") >= 0, !c.before_the_loop) << c.what;
        EXPECT_EQ(p.entries_starting("post_quit"),
                  c.before_the_loop ? std::vector<std::string>{} : std::vector<std::string>{"post_quit 0"})
            << c.what;
        // Closed before the created event, the window is never shown and its
        // handler never runs: its units are gone.
        EXPECT_EQ(p.position("show_window") >= 0, !c.before_the_loop) << c.what;
        // One navigation comes from making the pane and a second from the created handler; a
        // window closed before that event leaves only the first.
        EXPECT_EQ(p.entries_starting("navigate").size(), c.before_the_loop ? 1u : 2u) << c.what;
        // The event suppression count stays raised after the stop, so no late event reaches
        // torn-down units.
        EXPECT_TRUE(s.events_suppressed()) << c.what << ": the orderly stop leaves the count raised";
        EXPECT_EQ(p.log.back(), "shutdown_component_system") << c.what;
        // A second orderly stop still returns 0 but repeats none of the shutdown.
        EXPECT_EQ(s.orderly_stop(), 0) << c.what;
        EXPECT_EQ(p.entries_starting("shutdown_component_system").size(), 1u)
            << c.what << ": a second orderly stop shuts nothing down again";
        EXPECT_EQ(ended, 1) << c.what;
    }
}

TEST_F(Program, CloseRequestsInsideModalUiWaitUntilItIsOverThenEndTheProgramOnce) {
    struct Case {
        const char* what;
        void (*user)(RecordingPlatform&);  // while modal UI runs
        bool closes;
    };
    const Case cases[] = {
        {"close box", [](RecordingPlatform& p) { p.window_events->close_requested(); }, true},
        {"close box twice, and End task",
         [](RecordingPlatform& p) {
             for (int i = 0; i < 3; ++i) p.window_events->close_requested();
         },
         true},
        {"Escape",
         [](RecordingPlatform& p) {
             p.press(Key::escape);
             // Escape's close arrives through deliver_pending_closes, the same way the close box's
             // request does.
             p.deliver_pending_closes();
         },
         true},
        {"nothing", [](RecordingPlatform&) {}, false},
    };
    for (const Case& c : cases) {
        RecordingPlatform p;
        // c is captured by reference; it outlives run_on because the row lives for the whole loop
        // iteration.
        p.in_event_loop = [&c](RecordingPlatform& loop) {
            loop.modal_ui = true;
            c.user(loop);
            // This first end, with modal_ui still true, stands for a nested modal loop closing;
            // the held close must wait.
            loop.window_events->modal_ui_ended();  // a nested one, inside the first
            EXPECT_TRUE(loop.window_exists) << c.what << ": closed inside modal UI";
            EXPECT_FALSE(loop.quit_posted) << c.what << ": the quit request would end the modal loop";
            loop.modal_ui = false;
            // The outermost modal UI is over, so a held close is carried out now.
            loop.window_events->modal_ui_ended();
            EXPECT_EQ(loop.window_exists, !c.closes) << c.what;
            loop.window_events->modal_ui_ended();  // the request is carried out once
            // The "nothing" row still needs the window closed so the run can end.
            if (loop.window_exists) loop.press(Key::escape);
        };
        Shell s(p, allocate);
        ended = 0;
        EXPECT_EQ(run_on(s), 0) << c.what;
        EXPECT_EQ(p.entries_starting("destroy_window").size(), 1u) << c.what;
        EXPECT_EQ(p.entries_starting("post_quit").size(), 1u) << c.what;
        EXPECT_EQ(ended, 1) << c.what;
    }
}

// End routines are plain function pointers with no context, so the log they write to is reached
// through a global set before start.
RecordingPlatform* end_routine_log = nullptr;
void logging_end_routine() { end_routine_log->log.push_back("end_routine"); }

TEST_F(Program, QuitFromOutsideReleasesTheWindowBeforeTheEndRoutinesAndServices) {
    // A quit request posted to the thread by another program ends the loop
    // with the window and its web view still up.
    end_routine_log = &platform;
    // The log is cleared so that only what follows the quit is compared; setting quit_posted ends
    // the loop with no close request, leaving every unit up.
    platform.in_event_loop = [](RecordingPlatform& p) {
        p.log.clear();
        p.quit_posted = true;
    };
    try {
        shell.start(built_in_window_description(), {initialise, logging_end_routine});
    } catch (const testing::ProcessEnded&) {
        ADD_FAILURE() << "a fatal stop";
    }
    EXPECT_EQ(shell.orderly_stop(), 0);
    // Units go in the reverse of their creation (countdown, web view, child area, window), then
    // the end routine, then the component system.
    EXPECT_EQ(platform.log, (std::vector<std::string>{"event_loop_ended", "destroy_countdown", "destroy_web_view",
                                                      "destroy_child_area", "destroy_window", "end_routine",
                                                      "shutdown_component_system"}));
}

TEST_F(Program, WindowMadeAtAnotherSizeIsResizedAtOnce) {
    // The platform reports a size other than the one asked for; the very next entry must be the
    // resize back to 788x716.
    platform.window_comes_out_as = Size{800, 700};
    platform.in_event_loop = [](RecordingPlatform& p) { p.press(Key::escape); };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(platform.position("set_outer_size 788x716"),
              platform.position("create_window 566,182 788x716 title=[]") + 1);
}

TEST_F(Program, WindowIsCreatedOnThePrimaryDisplayWhereverItLies) {
    platform.display = Rect{1366, 312, 1920, 1080};  // right of another display, lower down
    platform.in_event_loop = [](RecordingPlatform& p) { p.press(Key::escape); };
    EXPECT_EQ(run(), 0);
    // The display's origin is added to the centred offset: 1366 + 566 = 1932 and 312 + 182 = 494.
    EXPECT_GE(platform.position("create_window 1932,494 788x716 title=[]"), 0);
}

TEST_F(Program, WindowThatCannotBeBuiltTakesTheFatalStop) {
    struct Case {
        const char* what;
        // A pointer to a member selects which of the platform's failure flags this row raises.
        bool RecordingPlatform::*fails;
    };
    const Case cases[] = {
        {"window", &RecordingPlatform::fail_window},
        {"child area", &RecordingPlatform::fail_child_area},
        {"web view", &RecordingPlatform::fail_web_view},
        {"countdown", &RecordingPlatform::fail_countdown},
    };
    for (const Case& c : cases) {
        RecordingPlatform p;
        p.*c.fails = true;
        Shell s(p, allocate);
        ended = 0;
        int status = 0;
        try {
            s.start(built_in_window_description(), {initialise, end_routine});
            ADD_FAILURE() << c.what << ": start-up went on";
        } catch (const testing::ProcessEnded& e) {
            status = e.status;
        }
        // A fatal stop ends the process with status -1.
        EXPECT_EQ(status, -1) << c.what;
        // The box is logged as title|text, and the text closes with \r\n.
        EXPECT_EQ(p.entries_starting("error_box"),
                  std::vector<std::string>{"error_box 错误|运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n"})
            << c.what;
        EXPECT_EQ(p.position("show_window"), -1) << c.what;
        EXPECT_EQ(p.position("run_event_loop"), -1) << c.what;
        EXPECT_EQ(p.position("post_quit 0"), -1) << c.what;
        EXPECT_FALSE(p.window_exists) << c.what << ": what was made is gone";
        // The end routine is dropped, not run, on a fatal stop.
        EXPECT_EQ(ended, 0) << c.what << ": the end routine is discarded";
        // The component system is shut down before the process is ended.
        EXPECT_LT(p.position("shutdown_component_system"), p.position("end_process -1")) << c.what;
    }
}

TEST_F(Program, WebViewThatCannotBeMadeTakesItsAreaAlongBeforeTheBox) {
    platform.fail_web_view = true;
    // The child area made just before the web view is torn down before the box appears; with no
    // web view, no navigation is ever issued.
    EXPECT_EQ(run(), -1);
    EXPECT_LT(platform.position("destroy_child_area"),
              platform.position("error_box 错误|运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n"));
    EXPECT_TRUE(platform.entries_starting("navigate").empty());
}

TEST_F(Program, UnreadableWindowDescriptionTakesTheFatalStop) {
    // Each row breaks one rule of the built-in description.
    struct Case {
        const char* what;
        void (*breaks)(WindowDescription&);
    };
    const Case cases[] = {
        {"two timers", [](WindowDescription& d) { d.units[1].kind = UnitKind::clock_timer; }},
        {"a unit without width", [](WindowDescription& d) { d.units[1].place.width = 0; }},
        {"a unit of negative width", [](WindowDescription& d) { d.units[0].place.width = -32; }},
        {"a unit without height", [](WindowDescription& d) { d.units[0].place.height = 0; }},
        {"a visible timer", [](WindowDescription& d) { d.units[0].visible = true; }},
        {"the timer as the tab stop",
         [](WindowDescription& d) {
             d.units[0].tab_stop = true;
             d.units[1].tab_stop = false;
         }},
        {"a hidden tab-stop pane", [](WindowDescription& d) { d.units[1].visible = false; }},
        {"a disabled tab-stop pane", [](WindowDescription& d) { d.units[1].enabled = false; }},
        {"a created event without handler", [](WindowDescription& d) { d.bindings[0].handler = nullptr; }},
        {"a tick without handler", [](WindowDescription& d) { d.bindings[1].handler = nullptr; }},
        {"a window without width", [](WindowDescription& d) { d.window.outer_size.width = 0; }},
        {"a window without height", [](WindowDescription& d) { d.window.outer_size.height = 0; }},
    };
    for (const Case& c : cases) {
        WindowDescription broken = built_in_window_description();
        c.breaks(broken);
        // Guards the row itself: a change that failed to break the description would make the rest
        // of the checks meaningless.
        ASSERT_FALSE(readable(broken)) << c.what;  // else the program would be built from it
        RecordingPlatform p;
        Shell s(p, allocate);
        initialised = 0;
        EXPECT_EQ(run_on(s, broken), -1) << c.what;
        EXPECT_EQ(p.entries_starting("error_box"),
                  std::vector<std::string>{"error_box 错误|运行时出错!\r\n\r\n错误信息：载入窗口模板数据段出错!\r\n"})
            << c.what;
        // The description is checked before any unit is created and before the initialise routine
        // runs.
        EXPECT_TRUE(p.entries_starting("create_").empty()) << c.what;
        EXPECT_EQ(initialised, 0) << c.what;
    }
}

TEST(FatalStop, TheBoxTakesTheMessageInWholeCharactersAndTheLineBreak) {
    // The box text holds 511 bytes: the frame of the report takes 37 of them.
    const std::string head = "运行时出错!\r\n\r\n错误信息：";
    // The leading "x" shifts the three-byte characters by one byte so that the 474-byte limit
    // falls inside one of them.
    std::string chinese = "x";
    for (int i = 0; i < 200; ++i) chinese += "错";
    struct Case {
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
        {"载入启动窗口失败", "载入启动窗口失败"},
        {std::string(474, 'x'), std::string(474, 'x')},  // exactly fills the box
        {std::string(475, 'x'), std::string(474, 'x')},
        {std::string(2000, 'x'), std::string(474, 'x')},
        // 474 bytes end inside the 158th character: it is left out whole.
        {chinese, chinese.substr(0, 1 + 157 * 3)},
        {"", ""},
    };
    for (const Case& c : cases) {
        RecordingPlatform p;
        // No allocator is passed here; the fixture's statics play no part.
        Shell s(p);
        try {
            // The recording platform ends the process by throwing ProcessEnded, which is caught to
            // read the status.
            s.fatal_error_stop(c.message);
        } catch (const testing::ProcessEnded& e) {
            EXPECT_EQ(e.status, -1);
        }
        EXPECT_EQ(p.entries_starting("error_box"),
                  std::vector<std::string>{"error_box 错误|" + head + c.shown + "\r\n"})
            << c.message.size() << " bytes";
    }
}

TEST_F(Program, CloseRequestsWhileTheErrorBoxShowsWaitForTheBox) {
    struct Case {
        const char* what;
        void (*user)(RecordingPlatform&);
    };
    const Case cases[] = {
        {"close box", [](RecordingPlatform& p) { p.window_events->close_requested(); }},
        {"Escape",
         [](RecordingPlatform& p) {
             p.press(Key::escape);
             p.deliver_pending_closes();
         }},
    };
    for (const Case& c : cases) {
        RecordingPlatform p;
        // Runs while the error box is up; the user closes twice, and the window must stay until
        // the box is gone.
        p.in_error_box = [&c](RecordingPlatform& box) {
            c.user(box);
            c.user(box);
            EXPECT_TRUE(box.window_exists) << c.what << ": the window went under the box";
            EXPECT_FALSE(box.quit_posted) << c.what << ": the quit request would end the box's loop";
        };
        p.in_event_loop = [](RecordingPlatform& loop) {
            // 0 makes every allocation fail, so the tick's text cannot be made and the fatal stop
            // follows.
            fail_allocation_of = 0;  // the tick's text: the fatal-error stop
            loop.expire_countdown();
        };
        Shell s(p, allocate);
        // Cleared before the run and again after it, since the static would otherwise leak into
        // the following rows and tests.
        fail_allocation_of = std::nullopt;
        EXPECT_EQ(run_on(s), -1) << c.what;
        fail_allocation_of = std::nullopt;
        EXPECT_EQ(p.entries_starting("error_box").size(), 1u) << c.what;
        EXPECT_EQ(p.entries_starting("destroy_window").size(), 1u) << c.what;
        // The window is destroyed only after the box was shown.
        EXPECT_GT(p.position("destroy_window"), p.position(p.entries_starting("error_box").at(0))) << c.what;
    }
}

TEST_F(Program, CreatedEventRunsWhileTheWindowIsHiddenAndOnlyOnce) {
    EXPECT_TRUE(readable(built_in_window_description()));
    platform.in_event_loop = [](RecordingPlatform& p) { p.press(Key::escape); };
    EXPECT_EQ(run(), 0);
    const auto navigations = platform.entries_starting("navigate");
    ASSERT_EQ(navigations.size(), 2u);
    EXPECT_EQ(platform.entries_starting("countdown_start"), std::vector<std::string>{"countdown_start 1000"});
    // The timer starts before show_window, so the created handler runs while the window is still
    // hidden.
    EXPECT_LT(platform.position("countdown_start 1000"), platform.position("show_window"));
    // The text size is set once, before the first navigation.
    EXPECT_EQ(platform.entries_starting("set_text_size"), std::vector<std::string>{"set_text_size 2"});
    // The text size must be applied before the first page loads.
    EXPECT_LT(platform.position("set_text_size 2"), platform.position(navigations[0]));
}

TEST(ProgramFolder, PathUpToTheLastSeparatorARootKeepingItsOwn) {
    struct Case {
        std::string_view file;
        std::string_view folder;
    };
    // A root keeps its separator ("/" or "C:\\"); a name with no separator gives an empty folder.
    const Case cases[] = {
        {"/opt/nubeko/bin/nubeko", "/opt/nubeko/bin"},
        {"/nubeko", "/"},
        {"/opt/odd\\name/nubeko", "/opt/odd\\name"},  // a backslash is part of a POSIX name
        {"C:\\Program Files\\Nubeko\\Nubeko.exe", "C:\\Program Files\\Nubeko"},
        {"C:\\Nubeko.exe", "C:\\"},
        {"\\\\server\\share\\Nubeko.exe", "\\\\server\\share"},
        {"Z:/build/win64/Nubeko.exe", "Z:/build/win64"},
        {"D:\\a/b\\Nubeko.exe", "D:\\a/b"},
        {"nubeko", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(program_folder(c.file), c.folder) << c.file;
}

TEST(Placement, CentredOnThePrimaryDisplayTruncatedAndKeptWhenNegative) {
    struct Case {
        Rect display;
        int left;
        int top;
    };
    // Offsets are (display - window) / 2, truncated toward zero: 1366x768 gives 289, 26; 800x600
    // gives 6, -58; 800x601 gives -115 / 2 = -57; 787x715 gives -1 / 2 = 0 on both axes.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, 566, 182},
        {{0, 0, 1366, 768}, 289, 26},
        {{0, 0, 1024, 768}, 118, 26},
        {{0, 0, 800, 600}, 6, -58},
        {{0, 0, 800, 601}, 6, -57},
        {{0, 0, 787, 715}, 0, 0},
        // The primary display beside, below or above others: its origin is added.
        {{1366, 0, 1920, 1080}, 1366 + 566, 182},    // right of another
        {{0, 312, 1366, 768}, 289, 312 + 26},        // left of a taller one, lower down
        {{0, 1080, 1024, 768}, 118, 1080 + 26},      // below another
        {{-1920, 0, 1920, 1080}, -1920 + 566, 182},  // left of the desktop's origin
        {{1024, -600, 800, 600}, 1024 + 6, -600 - 58},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placement(c.display, {788, 716}), (Rect{c.left, c.top, 788, 716}))
            << c.display.width << "x" << c.display.height << "+" << c.display.x << "+" << c.display.y;
}

TEST(KeyPreprocessing, TakesBareEscapeTabAndShiftTabOnlyWhenNothingElseHoldsThem) {
    struct Case {
        const char* what;
        KeyPress press;
        bool first_press_taken;
        KeyAction action;
    };
    // Designated initialisers set one modifier each, leaving the rest false.
    const Modifiers none{}, shift{.shift = true}, ctrl{.ctrl = true}, alt{.alt = true};
    // KeyPress fields by position: key, modifiers, repeat, in a composition, in a page's dialog.
    const Case cases[] = {
        {"Escape", {Key::escape, none}, false, KeyAction::close},
        {"Shift+Escape reaches the page", {Key::escape, shift}, false, KeyAction::pass},
        {"Ctrl+Escape", {Key::escape, ctrl}, false, KeyAction::pass},
        {"Alt+Escape", {Key::escape, alt}, false, KeyAction::pass},
        {"Tab", {Key::tab, none}, false, KeyAction::focus_next},
        {"Shift+Tab", {Key::tab, shift}, false, KeyAction::focus_previous},
        {"Ctrl+Tab", {Key::tab, ctrl}, false, KeyAction::pass},
        {"Ctrl+Shift+Tab", {Key::tab, {.ctrl = true, .shift = true}}, false, KeyAction::pass},
        {"Alt+Tab: the system's window switching", {Key::tab, alt}, false, KeyAction::pass},
        {"Alt+Shift+Tab", {Key::tab, {.shift = true, .alt = true}}, false, KeyAction::pass},
        {"Enter, letters and the rest", {Key::other, none}, false, KeyAction::pass},
        {"Shift+letter", {Key::other, shift}, false, KeyAction::pass},
        // A composition holds every key: Escape cancels it, the window stays.
        {"Escape in a composition", {Key::escape, none, false, true}, false, KeyAction::pass},
        {"Tab in a composition", {Key::tab, none, false, true}, false, KeyAction::pass},
        {"Shift+Tab in a composition", {Key::tab, shift, false, true}, false, KeyAction::pass},
        // A page's dialog holds them too: Escape cancels it, Tab moves in it.
        {"Escape in a page's dialog", {Key::escape, none, false, false, true}, false, KeyAction::pass},
        {"Tab in a page's dialog", {Key::tab, none, false, false, true}, false, KeyAction::pass},
        {"Shift+Tab in a page's dialog", {Key::tab, shift, false, false, true}, false, KeyAction::pass},
        {"Escape in a composition in a dialog", {Key::escape, none, false, true, true}, false, KeyAction::pass},
        // A held key repeats: it follows its first press.
        {"Escape held after it cancelled something", {Key::escape, none, true}, false, KeyAction::pass},
        {"Escape held after it closed", {Key::escape, none, true}, true, KeyAction::close},
        {"Tab held", {Key::tab, none, true}, true, KeyAction::focus_next},
        {"Tab held after it moved in a dialog", {Key::tab, none, true}, false, KeyAction::pass},
        {"Shift+Tab held", {Key::tab, shift, true}, true, KeyAction::focus_previous},
        {"Tab held, Ctrl pressed since", {Key::tab, ctrl, true}, true, KeyAction::pass},
        {"Tab held into a dialog that opened", {Key::tab, none, true, false, true}, true, KeyAction::pass},
        {"Escape held into a composition", {Key::escape, none, true, true}, true, KeyAction::pass},
        {"a letter held", {Key::other, none, true}, false, KeyAction::pass},
    };
    for (const Case& c : cases) {
        // The third argument says whether Escape closes; every row is also run with it off below.
        EXPECT_EQ(key_action(c.press, c.first_press_taken, true), c.action) << c.what;
        if (c.press.key == Key::escape) {
            // Where Escape does not close, every Escape row passes to the page, the held one
            // included.
            EXPECT_EQ(key_action(c.press, c.first_press_taken, false), KeyAction::pass)
                << c.what << ", where Escape does not close";
        }
    }
}

TEST_F(Program, HeldKeysFollowTheirFirstPress) {
    platform.in_event_loop = [&](RecordingPlatform& p) {
        p.log.clear();
        // Escape cancels a composition, then is held: its repeats are not taken.
        EXPECT_FALSE(p.press({Key::escape, {}, false, true}));
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(p.press({Key::escape, {}, true})) << "repeat " << i;
        // The same after a page's dialog.
        EXPECT_FALSE(p.press({Key::escape, {}, false, false, true}));
        EXPECT_FALSE(p.press({Key::escape, {}, true}));
        // Tab held is taken throughout; Tab held in a dialog passes throughout.
        EXPECT_TRUE(p.press(Key::tab));
        EXPECT_TRUE(p.press({Key::tab, {}, true}));
        EXPECT_FALSE(p.press({Key::tab, {}, false, false, true}));
        EXPECT_FALSE(p.press({Key::tab, {}, true}));
        // One key's first press does not speak for another's repeats.
        EXPECT_TRUE(p.press(Key::tab));
        // The taken press was Tab's; Escape's last first press passed, so its repeat passes too.
        EXPECT_FALSE(p.press({Key::escape, {}, true}));
        p.deliver_pending_closes();
        EXPECT_TRUE(p.window_exists) << "a repeat closed the window";
        // Nothing was logged: no focus moved and no close was carried out.
        EXPECT_TRUE(p.log.empty());
        // A new press of Escape, nothing open: closed, as before.
        EXPECT_TRUE(p.press(Key::escape));
    };
    EXPECT_EQ(run(), 0);
}

TEST_F(Program, TabIsTakenWithoutMovingTheFocusAndOtherKeysPass) {
    platform.in_event_loop = [&](RecordingPlatform& p) {
        p.log.clear();
        EXPECT_TRUE(p.press(Key::tab));
        EXPECT_TRUE(p.press(Key::tab, {.shift = true}));
        EXPECT_FALSE(p.press(Key::escape, {.shift = true}));
        EXPECT_FALSE(p.press(Key::other));
        EXPECT_TRUE(p.log.empty()) << "the pane is the only tab stop: nothing moves";
        EXPECT_TRUE(p.window_exists);
        // Escape ends the run.
        p.press(Key::escape);
    };
    EXPECT_EQ(run(), 0);
}

TEST_F(Program, FocusGoesBackToTheSavedChildElseIntoTheWebView) {
    platform.in_event_loop = [&](RecordingPlatform& p) {
        p.log.clear();
        p.saved_focus_exists = true;
        // A saved child takes the focus back; with none, the focus goes into the web view.
        p.window_events->focus_received();
        EXPECT_EQ(p.log, std::vector<std::string>{"restore_saved_focus"});
        p.log.clear();
        p.saved_focus_exists = false;
        p.window_events->focus_received();
        EXPECT_EQ(p.log, (std::vector<std::string>{"no_saved_focus", "focus_web_view"}));
        p.press(Key::escape);
    };
    EXPECT_EQ(run(), 0);
}

TEST_F(Program, FocusComingBackWhileTheWindowGoesDownIsIgnored) {
    // The platform hands focus back as the web view is destroyed; the closing window must not
    // respond by focusing the dying view.
    platform.focus_returns_when_web_view_goes = true;
    platform.in_event_loop = [](RecordingPlatform& p) { p.press(Key::escape); };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(platform.entries_starting("focus_web_view").size(), 1u) << "only the one when the window was shown";
}

// A web view zooms its text by the table's factors: the program's pane shows
// the page at its own size, and no size is smaller than the one below it.
TEST(TextSizes, TheProgramsPaneShowsThePageAtItsOwnSizeAndEachSizeIsLarger) {
    const int size = built_in_window_description().pane.text_size;
    // The pane's size is an index into text_scales, so it must lie within 0 to largest_text_size.
    ASSERT_GE(size, 0);
    ASSERT_LE(size, largest_text_size);
    // At the program's own size the page is not zoomed.
    EXPECT_EQ(text_scales[static_cast<std::size_t>(size)], 1.0);
    // Each factor is strictly larger than the one before it.
    for (std::size_t i = 1; i < text_scales.size(); ++i) EXPECT_GT(text_scales[i], text_scales[i - 1]) << i;
}

TEST_F(Program, SetAddressAlwaysNavigatesAndTakesNullAsEmpty) {
    platform.in_event_loop = [&](RecordingPlatform& p) {
        p.log.clear();
        BrowserPane& pane = window().browser_pane();
        // The same address twice still gives two navigations.
        pane.set_address(start_page.c_str());
        pane.set_address(start_page.c_str());
        // A null address is sent as an empty one, so the log entry is "navigate " with nothing
        // after it.
        pane.set_address(nullptr);
        pane.set_address("not an address");
        EXPECT_EQ(p.log, (std::vector<std::string>{"navigate " + start_page, "navigate " + start_page, "navigate ",
                                                   "navigate not an address"}));
        // address() returns the last address given, even one that is not an address.
        EXPECT_EQ(pane.address(), "not an address");
        p.press(Key::escape);
    };
    EXPECT_EQ(run(), 0);
}

// A global, because end routines are plain function pointers.
std::vector<int> calls;
void first_routine() { calls.push_back(1); }
void second_routine() { calls.push_back(2); }

TEST_F(Program, EndRoutinesRunOnceInOrderWithoutDuplicates) {
    calls.clear();
    shell.register_end_routine(first_routine);
    shell.register_end_routine(second_routine);
    // Registering a routine that is already listed adds nothing.
    shell.register_end_routine(first_routine);
    // An orderly stop with no start runs the listed routines in the order they were registered.
    EXPECT_EQ(shell.orderly_stop(), 0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    // The list was emptied by the first stop, so a second one runs nothing.
    EXPECT_EQ(shell.orderly_stop(), 0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2})) << "the list is emptied";
}

}  // namespace
}  // namespace nubeko
