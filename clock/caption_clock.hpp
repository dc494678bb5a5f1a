// The caption clock: the product line and the current date-time in the title bar.
// The tests that look at the program from outside check the caption against an
// oracle of their own, written apart on purpose: tools/desktop/nubeko.py. A
// change of the caption's form is made there too, and in the unit tests' rows
// (tests/clock_test.cpp, tests/date_time_test.cpp).
#pragma once

#include <string_view>

#include "clock/date_time.hpp"
#include "clock/text.hpp"

namespace nubeko {

// "Nubeko2.0", 46 spaces, "时间：".
inline constexpr std::string_view caption_prefix = "Nubeko2.0                                              时间：";

// The caption for the moment `now`: the prefix and the text form of `now`, in
// a new text. The time text made on the way is released before it returns.
Text caption_text(TextAllocator& texts, DateTime now);

}  // namespace nubeko
