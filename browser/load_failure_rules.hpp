// What the pane shows when the engine cannot load a page (no connection, a
// host that does not resolve, a broken TLS handshake...): a page of the
// program's own that says so in plain words and loads the page again only when
// the user presses its button, or nothing at all. Decided without the web
// view; the backend sorts the engine's errors into these kinds.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nubeko {

// The kinds of a failed load, as the engine reports them. An error page that
// the server sends (404, 500) is no failure: it loads.
enum class LoadFailure {
    refused,         // nothing listens at the site's address
    host_not_found,  // the host name does not resolve (no network, a wrong name)
    unreachable,     // no route to the network or the host
    timed_out,       // the connection or the answer took too long
    tls,             // the TLS handshake failed or the certificate is not trusted
    reset,           // the server closed or reset the connection before it answered
    other,           // any other failure of the network or the engine
    cancelled,       // the user or the page navigated elsewhere first
    policy,          // a navigation the program ignored: a download, a new window, an address it refuses
    plugin,          // a plugin took the load over
};

struct LoadFailureRule {
    LoadFailure failure;
    bool shows_page;          // the program's page; else nothing, and the view keeps what it shows
    std::string_view reason;  // in plain words, for the page
};

// One row per kind.
std::span<const LoadFailureRule> load_failure_rules();

// What the pane shows for a load that failed.
struct FailedLoad {
    LoadFailure failure;
    std::string_view address;      // the address that failed
    std::string_view engine_text;  // the engine's own words, for whoever has to fix the server
    bool committed = false;        // the page had started to show when its load broke off
    bool notice_shown = false;     // the page keeper's notice is on show (or on its way)
};

// The program's page for the failed load, or nothing: for the kinds that
// show nothing, for a page that had started to show (what came stays), and
// while the page keeper's notice is on show (the notice stays). The page
// keeps the failed address as its own; its one button reloads it, and it loads
// nothing by itself. It runs no script but that button's, loads nothing else,
// and shows the address and the engine's text as text.
struct FailurePage {
    std::string html;
    std::string_view reason;  // the rule's
};
std::optional<FailurePage> load_failure_page(const FailedLoad& failed);

// Text as HTML text or attribute value: &, <, >, " and ' escaped.
std::string html_escaped(std::string_view text);

}  // namespace nubeko
