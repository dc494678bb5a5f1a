// Texts: joining parts, releasing, and the fatal-error stop when a text's
// memory cannot be obtained.
#include <gtest/gtest.h>

#include "clock/text.hpp"
#include "tests/program_fixture.hpp"

namespace nubeko {
namespace {

using testing::ProcessEnded;
using testing::ProgramFixture;

// Inherits from ProgramFixture the shell, the allocation hooks (allocation_sizes,
// fail_allocation_of) and the platform record used below.
class Texts : public ProgramFixture {};

TEST_F(Texts, ConcatenateJoinsPartsWithMissingAndEmptyOnesAsNothing) {
    // A default-constructed Text is missing; its view is empty, so it joins as nothing.
    const Text missing;
    const Text time = concatenate(shell, {"15时"});
    struct Case {
        std::initializer_list<std::string_view> parts;
        std::string_view joined;
    };
    const Case cases[] = {
        {{"时间：", time.view()}, "时间：15时"},
        {{missing.view(), "a", missing.view()}, "a"},
        {{"", "b", ""}, "b"},
        {{missing.view(), ""}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> asked;
        // Each case points the hook at a fresh vector, so only this concatenation's allocations
        // are recorded.
        allocation_sizes = &asked;
        const Text joined = concatenate(shell, c.parts);
        EXPECT_TRUE(joined.present()) << "always a new text, even when empty";
        EXPECT_EQ(joined.view(), c.joined);
        EXPECT_EQ(joined.c_str()[joined.size()], '\0');
        // Exactly one allocation of the joined bytes plus the terminating zero: "时间：15时" is 14
        // UTF-8 bytes, so 15 is asked, and an empty join still asks 1.
        EXPECT_EQ(asked, std::vector<std::size_t>{c.joined.size() + 1});
    }
    EXPECT_FALSE(missing.present());
    EXPECT_STREQ(missing.c_str(), "");
}

TEST_F(Texts, ReleaseLeavesAMissingText) {
    Text text = concatenate(shell, {"x"});
    release_text(text);
    EXPECT_FALSE(text.present());
    release_text(text);  // releasing a missing text is harmless
    EXPECT_EQ(text.view(), "");
}

TEST_F(Texts, MemoryThatCannotBeObtainedTakesTheFatalStopWithTheBytesAsked) {
    // The two parts below are 10 + 12 bytes, plus the zero, which makes the failing 23.
    fail_allocation_of = 23;
    std::optional<Text> result;
    try {
        result = concatenate(shell, {"0123456789", "abcdefghijkl"});  // 22 bytes and the zero
        // The stop arrives as a thrown ProcessEnded, so control reaching here means concatenate
        // returned.
        FAIL() << "the fatal-error stop never returns";
    } catch (const ProcessEnded& stop) {
        EXPECT_EQ(stop.status, -1);
    }
    EXPECT_FALSE(result.has_value());
    // The error box reports the same 23 bytes that were asked for.
    EXPECT_EQ(platform.entries_starting("error_box"),
              std::vector<std::string>{"error_box 错误|运行时出错!\r\n\r\n错误信息：分配 23 字节内存失败!\r\n"});
}

}  // namespace
}  // namespace nubeko
