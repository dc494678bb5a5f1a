// What a page may do beyond showing itself, decided without the web view:
// which addresses the pane follows, which new-window requests reach the
// desktop's browser, when a page may open a save or print dialog, whether a
// download has all its bytes, which page is loaded again when a page's process
// ended, and the program's notice that takes its place when the page keeper
// gives it up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace nubeko {

// Whether the pane follows a link or a script to this address. Addresses it
// cannot show (mailto:, tel: and the like) are dropped, as is a local file:
// the page stays, and nothing is handed to another program.
bool pane_follows(std::string_view address);

// A new-window request (a link with a target, window.open, "Open Link in New
// Window") leaves the program for the desktop's default browser only when the
// user asked for it and the address is a web address (http or https); any
// other request is dropped. The pane never opens a second window.
bool opens_in_desktop_browser(std::string_view address, bool user_action);

// The page to load again when the page's process has ended: the one on show
// if it is a web address, else the start page.
std::string_view page_to_load_again(std::string_view on_show, std::string_view start_page);

// Whether a download that the engine reports finished has all its bytes: the
// engine also reports an answer that the server cut short as finished. Only
// an answer sent as it is (no Content-Encoding, or "identity") can be held
// against the length it promised (0: none); a coded one arrives decoded, of
// another length.
bool download_is_whole(std::string_view content_encoding, std::uint64_t promised, std::uint64_t received);

// The notice's words, written here alone: the notice page below shows them,
// and so does the notice the page keeper makes without the engine.
struct NoticeWords {
    std::string_view heading;
    std::string_view text;
    std::string_view button;  // loads the page again
};
inline constexpr NoticeWords page_stopped_words{"页面已停止运行", "此页面多次意外停止，已不再自动重新载入。",
                                                "重新载入"};
// What the program writes on standard error when it gives a page up.
inline constexpr std::string_view page_given_up_message = "nubeko: 页面多次停止，不再自动重新载入";

// The program's own page shown instead once the page keeper gives a page up:
// it says that the page stopped, and its one button loads the page again. It
// loads nothing by itself.
std::string page_stopped_notice();

// What a page may do only on a user action (a click or key press in the page,
// or an entry of its context menu): open a save or print dialog, or a new
// window from the context menu. One thing per user action, asked for after it
// and within a short while, and no dialog while one is open: a page cannot
// open a dialog by itself, nor a chain of them.
class UserActionGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration user_action_lasts = std::chrono::seconds(10);
    static constexpr std::size_t addresses_kept = 16;

    void user_acted(Clock::time_point now) { last_action_ = now; }

    // The page went to an address (a link, a frame, a script). A download
    // from there was asked for then, however late its answer comes.
    void page_went_to(std::string_view address, Clock::time_point now);

    // Whether the page may do such a thing, asked for now; uses up the user
    // action when it may.
    bool admit(Clock::time_point now) { return admit_asked(now, now); }
    // The same for a download from an address: asked for when the page went
    // there, if that was lately, else now.
    bool admit_download(std::string_view address, Clock::time_point now);

    bool dialog_open() const { return dialog_open_; }
    void dialog_opened() { dialog_open_ = true; }
    void dialog_closed() { dialog_open_ = false; }

private:
    bool admit_asked(Clock::time_point asked, Clock::time_point now);

    Clock::time_point last_action_ = Clock::time_point::min();
    bool dialog_open_ = false;
    std::deque<std::pair<std::string, Clock::time_point>> went_to_;  // the latest first
};

}  // namespace nubeko
