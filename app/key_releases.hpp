// Which key releases the key pre-processing drops: the release of a key whose
// press the main window took, so that its target sees neither half of it.
//
// Kept per key: holding a taken key while taking another still drops both
// releases. A first press (not a repeat) starts its key afresh, so that a
// taken key whose release went elsewhere (the focus moved to another program
// meanwhile) swallows no later release of a press the window let through.
#pragma once

#include <bitset>
#include <cstddef>

namespace nubeko {

class KeyReleases {
public:
    // Codes at or above `codes` are never taken.
    static constexpr std::size_t codes = 256;

    // A press of the key `code`, and whether the window took it.
    void pressed(std::size_t code, bool repeat, bool taken);
    // A release of the key `code`: true when it is to be dropped.
    bool drop_release(std::size_t code);

private:
    std::bitset<codes> taken_;
};

}  // namespace nubeko
