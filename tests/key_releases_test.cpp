// The releases the key pre-processing drops: those of taken presses, per key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/key_releases.hpp"

namespace nubeko {
namespace {

struct Event {
    char kind;  // 'T' a taken press, 'P' a press let through, 'R' a release
    std::size_t code;
    bool repeat = false;
};

TEST(KeyReleases, DropsTheReleasesOfTakenPressesPerKey) {
    constexpr std::size_t tab = 0x09, escape = 0x1B, enter = 0x0D;
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::vector<bool> dropped;  // one per release, in order
    };
    // A row a line, as the table reads: the formatter would pack the rows.
    // clang-format off
    const std::vector<Case> cases = {
        {"a taken press", {{'T', tab}, {'R', tab}}, {true}},
        {"a press let through", {{'P', enter}, {'R', enter}}, {false}},
        {"two taken keys held at once", {{'T', tab}, {'T', escape}, {'R', tab}, {'R', escape}}, {true, true}},
        {"a release is dropped once", {{'T', tab}, {'R', tab}, {'R', tab}}, {true, false}},
        {"held: the repeats taken too", {{'T', tab}, {'T', tab, true}, {'T', tab, true}, {'R', tab}}, {true}},
        {"held: a repeat let through keeps the taken press",
         {{'T', escape}, {'P', escape, true}, {'R', escape}}, {true}},
        {"a release that went elsewhere, then a press let through",
         {{'T', tab}, {'P', tab}, {'R', tab}}, {false}},
        {"a release that went elsewhere, then a taken press", {{'T', tab}, {'T', tab}, {'R', tab}}, {true}},
        {"another key's release passes", {{'T', tab}, {'R', enter}, {'R', tab}}, {false, true}},
        {"a code beyond the table", {{'T', KeyReleases::codes}, {'R', KeyReleases::codes}}, {false}},
    };
    // clang-format on
    for (const Case& c : cases) {
        KeyReleases releases;
        std::vector<bool> dropped;
        for (const Event& e : c.events) {
            if (e.kind == 'R')
                dropped.push_back(releases.drop_release(e.code));
            else
                releases.pressed(e.code, e.repeat, e.kind == 'T');
        }
        EXPECT_EQ(dropped, c.dropped) << c.what;
    }
}

}  // namespace
}  // namespace nubeko
