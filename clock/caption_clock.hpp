// The caption clock: the product line and the current date-time in the title bar.
#pragma once

#include <string_view>

#include "clock/date_time.hpp"
#include "clock/text.hpp"

namespace nubeko {

// "Nubeko2.0", 46 spaces, "时间：".
inline constexpr std::string_view caption_prefix =
    "Nubeko2.0                                              时间：";

// The caption for the moment `now`: the prefix and the text form of `now`, in
// a new text. The time text made on the way is released before it returns.
Text caption_text(TextAllocator& texts, DateTime now);

}  // namespace nubeko
