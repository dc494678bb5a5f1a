#include "browser/load_failure_rules.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace nubeko {
namespace {

constexpr std::array rules{
    LoadFailureRule{LoadFailure::refused, true, "图库的服务器没有在运行，或不接受连接。"},
    LoadFailureRule{LoadFailure::host_not_found, true, "找不到图库的服务器：这台电脑可能没有连上网络。"},
    LoadFailureRule{LoadFailure::unreachable, true, "这台电脑没有连上网络，或到不了图库的服务器。"},
    LoadFailureRule{LoadFailure::timed_out, true, "图库的服务器很久没有回应。"},
    LoadFailureRule{LoadFailure::tls, true, "图库的服务器的安全证书不可信，为了安全，没有打开此页面。"},
    LoadFailureRule{LoadFailure::reset, true, "图库的服务器没有回应就断开了连接。"},
    LoadFailureRule{LoadFailure::other, true, "此页面没有载入。"},
    LoadFailureRule{LoadFailure::cancelled, false, {}},
    LoadFailureRule{LoadFailure::policy, false, {}},
    LoadFailureRule{LoadFailure::plugin, false, {}},
};

// What the page shows of the address and the engine's text: enough to tell
// the fault, however long they are.
constexpr std::size_t shown_bytes = 512;

// At most shown_bytes of the text, not cutting a UTF-8 sequence; a cut is marked.
std::string shortened(std::string_view text) {
    if (text.size() <= shown_bytes) return std::string(text);
    std::size_t end = shown_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "…";
}

// The button's handler is the page's only script, allowed by its hash
// (base64 of the SHA-256 of "location.reload()"). Reloading a page shown in
// place of a failed one loads the failed address.
constexpr std::string_view page_head = R"html(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-hashes' 'sha256-9gOBGqEQINNDuds+tkXbNzih6klbz+KeCyxEj4KRLeM='; base-uri 'none'; form-action 'none'">
<title>无法连接到图库</title>
<style>
body { font: 16px sans-serif; color: #333; background: #fff; margin: 0; }
main { margin: 120px auto 0; width: 480px; text-align: center; }
h1 { font-size: 22px; font-weight: normal; }
button { font: inherit; padding: 6px 24px; }
.detail { margin-top: 48px; font-size: 12px; color: #888; overflow-wrap: anywhere; }
</style></head>
<body><main>
<h1>无法连接到图库</h1>
<p id="reason">)html";

}  // namespace

std::span<const LoadFailureRule> load_failure_rules() { return rules; }

std::string html_escaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::optional<FailurePage> load_failure_page(const FailedLoad& failed) {
    const auto* const rule =
        std::find_if(rules.begin(), rules.end(), [&](const LoadFailureRule& r) { return r.failure == failed.failure; });
    if (rule == rules.end() || !rule->shows_page || failed.committed || failed.notice_shown) return std::nullopt;
    std::string page(page_head);
    page += rule->reason;
    page += R"html(</p>
<p><button id="reload" type="button" autofocus onclick="location.reload()">重新载入</button></p>
<p class="detail" id="detail">)html";
    page += html_escaped(shortened(failed.address));
    page += "<br>";
    page += html_escaped(shortened(failed.engine_text));
    page += "</p>\n</main></body></html>\n";
    return FailurePage{std::move(page), rule->reason};
}

}  // namespace nubeko
