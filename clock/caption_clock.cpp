/*
 * Joins the fixed prefix and the formatted moment into a new text the caller owns, then frees the
 * time text made on the way.
 */
#include "clock/caption_clock.hpp"

namespace nubeko {

Text caption_text(TextAllocator& texts, DateTime now) {
    Text time_text = date_time_to_text(texts, now);
    Text caption = concatenate(texts, {caption_prefix, time_text.view()});
    release_text(time_text);
    return caption;
}

}  // namespace nubeko
