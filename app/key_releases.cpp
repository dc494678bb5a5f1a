/*
 * Marks a key code when the window takes its press, then drops that key's next release once and
 * clears the mark.
 */
#include "app/key_releases.hpp"

namespace nubeko {

void KeyReleases::pressed(std::size_t code, bool repeat, bool taken) {
    if (code >= codes) return;
    if (taken)
        taken_.set(code);
    else if (!repeat)
        taken_.reset(code);
}

bool KeyReleases::drop_release(std::size_t code) {
    if (code >= codes || !taken_.test(code)) return false;
    taken_.reset(code);
    return true;
}

}  // namespace nubeko
