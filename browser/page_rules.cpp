/*
 * Decides from an address and a few flags what a page may do beyond showing itself, and builds the
 * stopped-page notice. Every address check rests on a prefix match that ignores case, and on a
 * web-address test that needs http or https, something after the scheme other than a slash, and no
 * blank or control byte. UserActionGate keeps the time of the last user action and the newest
 * visited addresses. Both its admit calls go through admit_asked, which uses up the action when it
 * admits, so each admitted request needs its own user_acted call before it.
 */
#include "browser/page_rules.hpp"

#include <algorithm>
#include <cctype>

namespace nubeko {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// http: or https:, a host, and no blank or control character anywhere.
bool web_address(std::string_view address) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (!starts_with_ignoring_case(address, scheme)) continue;
        const std::string_view rest = address.substr(scheme.size());
        return !rest.empty() && rest.front() != '/' && std::none_of(address.begin(), address.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
        });
    }
    // Neither scheme matched.
    return false;
}

}  // namespace

bool pane_follows(std::string_view address) {
    // about:, data: and blob: skip the web-address checks, so a data: address with spaces in it is
    // still followed.
    return web_address(address) || starts_with_ignoring_case(address, "about:") ||
           starts_with_ignoring_case(address, "data:") || starts_with_ignoring_case(address, "blob:");
}

bool opens_in_desktop_browser(std::string_view address, bool user_action) {
    return user_action && web_address(address);
}

void UserActionGate::page_went_to(std::string_view address, Clock::time_point now) {
    // The newest entry goes to the front; a repeated address gets a new entry, and find_if later
    // meets that newest one first.
    went_to_.emplace_front(address, now);
    // Only one entry is added at a time, so dropping one from the back keeps the count at
    // addresses_kept.
    if (went_to_.size() > addresses_kept) went_to_.pop_back();
}

bool UserActionGate::admit_download(std::string_view address, Clock::time_point now) {
    const auto went = std::find_if(went_to_.begin(), went_to_.end(), [&](const auto& w) { return w.first == address; });
    // Long ago, it was another visit (a link to it downloaded from the context menu).
    const bool asked_then = went != went_to_.end() && now - went->second <= user_action_lasts;
    return admit_asked(asked_then ? went->second : now, now);
}

bool UserActionGate::admit_asked(Clock::time_point asked, Clock::time_point now) {
    // min() marks "no action"; a request dated before the action was not caused by it.
    const bool after_action =
        last_action_ != Clock::time_point::min() && asked >= last_action_ && now - last_action_ <= user_action_lasts;
    // An open dialog refuses even a fresh action, and that action stays unused for later.
    if (!after_action || dialog_open_) return false;
    // Clearing the action lets one action admit only one thing.
    last_action_ = Clock::time_point::min();
    return true;
}

std::string_view page_to_load_again(std::string_view on_show, std::string_view start_page) {
    // about:, data: and blob: pages are not loaded again; the start page is.
    return web_address(on_show) ? on_show : start_page;
}

bool download_is_whole(std::string_view content_encoding, std::uint64_t promised, std::uint64_t received) {
    // Only the encoding's bytes are lowered, so "IDENTITY" matches the lowercase literal; a
    // different length, such as "identity2", counts as coded.
    const bool coded = !content_encoding.empty() &&
                       !std::ranges::equal(content_encoding, std::string_view("identity"), [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) == b;
                       });
    // Example: promised 100, received 60, no encoding gives false; with "gzip" or promised 0 it
    // gives true.
    return coded || promised == 0 || received == promised;
}

// Shown in place of the page, which it keeps as its address: loading it again
// loads the page.
std::string page_stopped_notice() {
    const NoticeWords& words = page_stopped_words;
    std::string page = R"html(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>)html";
    page.append(words.heading).append(R"html(</title>
<style>
body { font: 16px sans-serif; color: #333; background: #fff; margin: 0; }
main { margin: 120px auto 0; width: 420px; text-align: center; }
h1 { font-size: 22px; font-weight: normal; }
button { font: inherit; padding: 6px 24px; }
</style></head>
<body><main>
<h1>)html");
    // The heading appears twice, as the title and as the h1.
    page.append(words.heading).append("</h1>\n<p>").append(words.text).append("</p>\n");
    page.append(R"html(<p><button id="reload" type="button" autofocus onclick="location.reload()">)html")
        .append(words.button)
        .append("</button></p>\n</main></body></html>\n");
    return page;
}

}  // namespace nubeko
