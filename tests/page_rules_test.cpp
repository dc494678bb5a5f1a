// The rules for pages that need no web view: which addresses the pane follows
// and which go to the desktop's browser, one thing per user action, a whole
// download, the page loaded again, and the notice.
#include <gtest/gtest.h>

#include "browser/page_rules.hpp"

namespace nubeko {
namespace {

TEST(PageRules, OnlyWebAddressesAskedForByTheUserGoToTheDesktopBrowser) {
    struct Case {
        std::string_view address;
        bool user_action;
        bool opens;
    };
    const Case cases[] = {
        {"http://example.org/a.html", true, true},
        {"https://example.org/", true, true},
        {"HTTPS://Example.org/x?y#z", true, true},
        {"http://127.0.0.1:8417/images/nubeko/popup.html", true, true},
        {"http://a/", true, true},                    // a host of one character
        {"http://a", true, true},                     // a bare host
        {"http://example.org/a.html", false, false},  // script pop-ups stay blocked
        {"https://example.org/", false, false},
        {"file:///etc/passwd", true, false},
        {"mailto:someone@example.org", true, false},
        {"tel:+861012345678", true, false},
        {"javascript:alert(1)", true, false},
        {"data:text/html,<p>x</p>", true, false},
        {"about:blank", true, false},
        {"ftp://example.org/", true, false},
        {"httpx://example.org/", true, false},
        {"http:example.org", true, false},
        {"http://", true, false},
        {"http:///etc/passwd", true, false},
        {"http://exa mple.org/", true, false},
        {"http://example.org/\n--new-window", true, false},
        {"http://example.org/\x7f", true, false},  // DEL is a control character too
        {"", true, false},
        {" http://example.org/", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(opens_in_desktop_browser(c.address, c.user_action), c.opens)
            << "\"" << c.address << "\" user action: " << c.user_action;
}

TEST(PageRules, ThePaneFollowsOnlyAddressesItCanShow) {
    struct Case {
        std::string_view address;
        bool follows;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8417/images/nubeko/index.html", true},
        {"HTTPS://example.org/", true},
        {"about:blank", true},
        {"data:text/html,<p>x</p>", true},
        {"blob:http://127.0.0.1:8417/0b6c5f1e", true},
        {"about:", true},  // the scheme alone
        {"data:", true},
        {"http://a/", true},
        {"http://a", true},
        {"http://example.org/\x7f", false},
        {"mailto:someone@example.org", false},
        {"tel:+861012345678", false},
        {"file:///etc/passwd", false},
        {"FILE:///home", false},
        {"ftp://example.org/", false},
        {"ms-settings:", false},
        {"http:///etc/passwd", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(pane_follows(c.address), c.follows) << "\"" << c.address << "\"";
}

using Clock = UserActionGate::Clock;
using std::chrono::seconds;

TEST(PageRules, APageGetsOneThingPerRecentUserActionAndNoDialogWhileOneIsOpen) {
    const Clock::time_point t0{seconds(1000)};
    UserActionGate gate;
    EXPECT_FALSE(gate.admit(t0)) << "no user action yet";

    gate.user_acted(t0);
    EXPECT_TRUE(gate.admit(t0 + seconds(1)));
    EXPECT_FALSE(gate.admit(t0 + seconds(1))) << "the action was used up";

    gate.user_acted(t0 + seconds(2));
    EXPECT_FALSE(gate.admit(t0 + seconds(2) + UserActionGate::user_action_lasts + seconds(1))) << "too late";
    gate.user_acted(t0 + seconds(20));
    EXPECT_TRUE(gate.admit(t0 + seconds(20) + UserActionGate::user_action_lasts)) << "just in time";

    gate.user_acted(t0 + seconds(40));
    gate.dialog_opened();
    EXPECT_FALSE(gate.admit(t0 + seconds(40))) << "a dialog is open";
    EXPECT_FALSE(gate.admit_download("http://site/picture.png", t0 + seconds(40))) << "a dialog is open";
    gate.dialog_closed();
    EXPECT_TRUE(gate.admit(t0 + seconds(41))) << "the refusals left the action unused";
}

TEST(PageRules, ADownloadFromAVisitedAddressCountsFromTheVisitWhileItIsRecentAndRemembered) {
    // The page goes to an address, the user acts one second later, the page
    // goes to other addresses, and a download from the first one starts. The
    // gate remembers the latest 16 addresses, and a visit or an action for 10
    // seconds.
    const Clock::time_point t0{seconds(1000)};
    struct Case {
        int others;       // addresses visited after the action
        int download_at;  // seconds after the visit
        bool admitted;
    };
    const Case cases[] = {
        {0, 2, false},   // asked for at the visit, before the action
        {15, 2, false},  // still among the latest 16
        {16, 2, true},   // forgotten: asked for when it starts, after the action
        {0, 10, false},  // the visit 10 s ago still counts
        {0, 11, true},   // the visit is past; the action exactly 10 s ago
        {0, 12, false},  // the action is past too
    };
    for (const Case& c : cases) {
        UserActionGate gate;
        gate.page_went_to("http://site/attachment?on=load", t0);
        gate.user_acted(t0 + seconds(1));
        for (int i = 0; i < c.others; ++i)
            gate.page_went_to("http://site/page" + std::to_string(i) + ".html", t0 + seconds(1));
        EXPECT_EQ(gate.admit_download("http://site/attachment?on=load", t0 + seconds(c.download_at)), c.admitted)
            << c.others << " others, download at " << c.download_at << " s";
    }
}

TEST(PageRules, ADownloadCountsFromWhenThePageWentToItsAddress) {
    const Clock::time_point t0{seconds(1000)};
    UserActionGate gate;
    // On load, without a user action, the page sends a frame to an
    // attachment; its answer comes only after the user's click, which sends
    // another frame to another.
    gate.page_went_to("http://site/attachment?on=load", t0);
    gate.user_acted(t0 + seconds(1));
    gate.page_went_to("http://site/attachment?on=click", t0 + seconds(1));
    EXPECT_FALSE(gate.admit_download("http://site/attachment?on=load", t0 + seconds(2)));
    EXPECT_TRUE(gate.admit_download("http://site/attachment?on=click", t0 + seconds(3)));
    EXPECT_FALSE(gate.admit_download("http://site/attachment?on=click", t0 + seconds(3))) << "used up";

    // A download from no address the page went to (the context menu's) is
    // asked for when it starts.
    gate.user_acted(t0 + seconds(5));
    EXPECT_TRUE(gate.admit_download("http://site/picture.png", t0 + seconds(6)));

    // The page went to the address again after the action.
    gate.user_acted(t0 + seconds(7));
    gate.page_went_to("http://site/attachment?on=load", t0 + seconds(8));
    EXPECT_TRUE(gate.admit_download("http://site/attachment?on=load", t0 + seconds(9)));

    // The user downloads, from the context menu, a page visited long ago.
    gate.user_acted(t0 + seconds(60));
    EXPECT_TRUE(gate.admit_download("http://site/attachment?on=click", t0 + seconds(61)));
}

TEST(PageRules, ThePageLoadedAgainIsTheOneOnShowOrElseTheStartPage) {
    constexpr std::string_view start = "http://127.0.0.1:8417/images/nubeko/index.html";
    struct Case {
        std::string_view on_show;
        std::string_view loaded;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8417/images/nubeko/rainbow.html", "http://127.0.0.1:8417/images/nubeko/rainbow.html"},
        {"https://example.org/a?b#c", "https://example.org/a?b#c"},
        {"", start},  // nothing shown yet
        {"about:blank", start},
        {"data:text/html,<p>x</p>", start},
        {"blob:http://127.0.0.1:8417/0b6c5f1e", start},  // gone with the process
    };
    for (const Case& c : cases) EXPECT_EQ(page_to_load_again(c.on_show, start), c.loaded) << c.on_show;
}

TEST(PageRules, ADownloadIsWholeUnlessCutShortOfTheLengthPromisedForItsBytes) {
    struct Case {
        std::string_view encoding;
        std::uint64_t promised;
        std::uint64_t received;
        bool whole;
    };
    const Case cases[] = {
        {"", 1000, 1000, true},
        {"", 1000, 999, false},  // the server cut it short
        {"", 1000, 0, false},
        {"", 1000, 1001, false},
        {"", 0, 0, true},  // no length promised: nothing to hold it against
        {"", 0, 5000, true},
        {"identity", 1000, 999, false},
        {"IDENTITY", 1000, 999, false},
        {"Identity", 1000, 1000, true},
        {"gzip", 1000, 400, true},  // decoded: of another length
        {"gzip", 1000, 3000, true},
        {"br", 1000, 999, true},
        {"identityx", 1000, 999, true},
        {"identit", 1000, 999, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(download_is_whole(c.encoding, c.promised, c.received), c.whole)
            << "\"" << c.encoding << "\" " << c.received << " of " << c.promised;
}

TEST(PageRules, ThePageStoppedNoticeLoadsNothingByItselfAndShowsTheNoticeWords) {
    const std::string notice = page_stopped_notice();
    const std::string_view page = notice;
    for (const std::string_view words : {page_stopped_words.heading, page_stopped_words.text})
        EXPECT_NE(page.find(words), std::string_view::npos) << words;
    EXPECT_NE(page.find(std::string(">") + std::string(page_stopped_words.button) + "</button>"),
              std::string_view::npos)
        << "the button's word";
    EXPECT_NE(page.find("<button"), std::string_view::npos);
    EXPECT_NE(page.find("location.reload()"), std::string_view::npos) << "the button loads the page again";
    for (const std::string_view loads : {"src=", "href=", "http-equiv", "<link", "url(", "setTimeout", "<form"})
        EXPECT_EQ(page.find(loads), std::string_view::npos) << loads;
    // One script in all, the button's.
    EXPECT_EQ(page.find("<script"), std::string_view::npos);
    EXPECT_EQ(page.find("location."), page.rfind("location."));
}

}  // namespace
}  // namespace nubeko
