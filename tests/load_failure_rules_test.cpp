// What the pane shows for a load that failed, without the web view: each
// kind's row, the page's text and policy, and the address and the engine's
// text escaped and shortened.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "browser/load_failure_rules.hpp"

namespace nubeko {
namespace {

const std::string_view start_page = "http://127.0.0.1:8417/images/nubeko/index.html";

// Whether text is whole UTF-8 sequences only.
bool valid_utf8(std::string_view text) {
    // Steps through one whole sequence at a time, taking its length from the lead byte, so a
    // continuation byte is never read as a lead.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead's top bits give the length: 110xxxxx two bytes, 1110xxxx three (0xE7 >> 4 is
        // 0xE), 11110xxx four; a stray continuation byte 10xxxxxx or a byte from 0xF8 up gives 0
        // and fails.
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        // A sequence cut off by the end of the text fails here, before any byte past the end is
        // read; a lone 0xE7 as the last byte is one such case.
        if (length == 0 || i + length > text.size()) return false;
        // Each byte after the lead must have the form 10xxxxxx.
        for (std::size_t j = 1; j < length; ++j)
            if ((static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// Counts matches that overlap as well, since the search resumes one byte after each hit: "aa" is
// found twice in "aaa".
std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A page shows only for a network kind whose load never committed and whose notice is not up;
// cancelled, policy and plugin never show one.
TEST(LoadFailureRules, WhatShowsForEachFailure) {
    struct Case {
        LoadFailure failure;
        bool committed;
        bool notice_shown;
        bool shows_page;
    };
    const Case cases[] = {
        {LoadFailure::refused, false, false, true},
        {LoadFailure::host_not_found, false, false, true},
        {LoadFailure::unreachable, false, false, true},
        {LoadFailure::timed_out, false, false, true},
        {LoadFailure::tls, false, false, true},
        {LoadFailure::reset, false, false, true},
        {LoadFailure::other, false, false, true},
        // The user or the page went elsewhere, or the program ignored the navigation.
        {LoadFailure::cancelled, false, false, false},
        {LoadFailure::policy, false, false, false},
        {LoadFailure::plugin, false, false, false},
        // A page that had started to show keeps what came.
        {LoadFailure::reset, true, false, false},
        {LoadFailure::timed_out, true, false, false},
        // The keeper's notice stays.
        {LoadFailure::refused, false, true, false},
        {LoadFailure::host_not_found, false, true, false},
        {LoadFailure::cancelled, false, true, false},
    };
    for (const Case& c : cases) {
        // Fields in order: kind, address, engine text, committed, notice shown. The later tests
        // leave out the last two, so their defaults count as not committed and no notice.
        const auto page = load_failure_page({c.failure, start_page, "engine text", c.committed, c.notice_shown});
        // The enum is cast to int so that it prints.
        EXPECT_EQ(page.has_value(), c.shows_page) << "failure " << static_cast<int>(c.failure) << " committed "
                                                  << c.committed << " notice " << c.notice_shown;
        if (page) {
            // The row's reason is written into the page itself.
            EXPECT_NE(page->html.find(page->reason), std::string::npos);
        }
    }
}

TEST(LoadFailureRules, EveryKindHasOneRowAndAShownOneAReasonOfItsOwn) {
    std::set<LoadFailure> kinds;
    std::set<std::string_view> reasons;
    for (const LoadFailureRule& rule : load_failure_rules()) {
        // insert's second is false for a kind already seen, which means a duplicate row.
        EXPECT_TRUE(kinds.insert(rule.failure).second) << "two rows for " << static_cast<int>(rule.failure);
        // Rows that show no page have no reason to check, and may share one.
        if (!rule.shows_page) continue;
        EXPECT_TRUE(reasons.insert(rule.reason).second) << rule.reason;
        EXPECT_TRUE(valid_utf8(rule.reason));
        // Plain words in Chinese: no engine text, no letters of another language.
        for (const char c : rule.reason) EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(c))) << rule.reason;
    }
    // With one row per kind and no duplicates, the count equals the number of kinds, provided
    // plugin is the last enumerator and they count up from 0.
    EXPECT_EQ(kinds.size(), static_cast<std::size_t>(LoadFailure::plugin) + 1);
}

TEST(LoadFailureRules, ThePageSaysItInChineseAndRunsNothingElse) {
    const auto page =
        load_failure_page({LoadFailure::refused, start_page, "Could not connect to 127.0.0.1: Connection refused"});
    ASSERT_TRUE(page);
    const std::string& html = page->html;
    EXPECT_TRUE(valid_utf8(html));
    // The refused kind's reason appears both as the title and as the heading.
    EXPECT_NE(html.find("<title>无法连接到图库</title>"), std::string::npos);
    EXPECT_NE(html.find("<h1>无法连接到图库</h1>"), std::string::npos);
    EXPECT_NE(html.find(">重新载入</button>"), std::string::npos);
    EXPECT_NE(html.find("Could not connect to 127.0.0.1: Connection refused"), std::string::npos);
    EXPECT_NE(html.find(start_page), std::string::npos);
    // Its policy comes before anything it shows; its button's handler is
    // its only script, and nothing reloads by itself.
    const auto policy = html.find("Content-Security-Policy\" content=\"default-src 'none';");
    ASSERT_NE(policy, std::string::npos);
    EXPECT_LT(policy, html.find("<title>"));
    // No script element; the button's inline handler is the only code, and there is no meta
    // refresh.
    EXPECT_EQ(count(html, "<script"), 0u);
    EXPECT_EQ(count(html, "onclick="), 1u);
    EXPECT_EQ(count(html, "refresh"), 0u);
}

TEST(LoadFailureRules, TheAddressAndTheEngineTextShowAsText) {
    struct Case {
        std::string_view address;
        std::string_view engine_text;
        std::string_view shown;  // in the page
        std::string_view never;  // not in the page
    };
    // Rows cover double quote to &quot;, single quote to &#39;, < and > to &lt; and &gt;, and & to
    // &amp; even inside an entity the text already holds.
    const Case cases[] = {
        {"http://a/\"><script>alert(1)</script>", "x", "http://a/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
         "<script>"},
        {"http://a/'onmouseover='alert(1)", "x", "http://a/&#39;onmouseover=&#39;alert(1)", "'onmouseover"},
        {start_page, "Error resolving “<img src=x onerror=alert(1)>”: Name or service not known",
         "Error resolving “&lt;img src=x onerror=alert(1)&gt;”", "<img"},
        {start_page, "a & b &amp; c", "a &amp; b &amp;amp; c", "a & b"},
        {start_page, "</p></main><button onclick=alert(1)>", "&lt;/p&gt;&lt;/main&gt;&lt;button onclick=alert(1)&gt;",
         "<button onclick=alert"},
    };
    for (const Case& c : cases) {
        const auto page = load_failure_page({LoadFailure::other, c.address, c.engine_text});
        ASSERT_TRUE(page);
        EXPECT_NE(page->html.find(c.shown), std::string::npos) << c.address << " / " << c.engine_text;
        EXPECT_EQ(page->html.find(c.never), std::string::npos) << c.address << " / " << c.engine_text;
        // Exactly one button in every row, so no markup from the inputs became an element.
        EXPECT_EQ(count(page->html, "<button"), 1u);
    }
}

// The address is 22 ASCII bytes plus 600 three-byte characters, 1822 bytes; 5000 '<' would grow to
// 20000 bytes escaped. A page under 6000 bytes shows that both were cut.
TEST(LoadFailureRules, ALongAddressIsCutBetweenCharacters) {
    std::string address = "http://127.0.0.1:8417/";
    for (int i = 0; i < 600; ++i) address += "画";
    std::string text(5000, '<');
    const auto page = load_failure_page({LoadFailure::other, address, text});
    ASSERT_TRUE(page);
    // Valid UTF-8 here shows that the address was not cut inside a character.
    EXPECT_TRUE(valid_utf8(page->html));
    EXPECT_LT(page->html.size(), 6000u);
    EXPECT_NE(page->html.find("画…"), std::string::npos);
    // The engine text is cut after a whole &lt; entity, never inside one.
    EXPECT_NE(page->html.find("&lt;…"), std::string::npos);
    // The page has the same number of '<' as one built from short inputs, so none of the 5000 got
    // through raw.
    EXPECT_EQ(count(page->html, "<"), count(load_failure_page({LoadFailure::other, "a", "b"})->html, "<"));
}

}  // namespace
}  // namespace nubeko
