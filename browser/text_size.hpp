// The pane's text sizes: how much larger than the page's own each one draws its text.
#pragma once

#include <array>

namespace nubeko {

// Text size 0 (smallest) to 4 (largest), as the pane's settings give it; 2,
// the pane's default, is the page's own size. A web view that zooms its text
// by a factor takes it from here.
inline constexpr std::array<double, 5> text_scales{0.5, 0.75, 1.0, 1.25, 1.5};
inline constexpr int largest_text_size = static_cast<int>(text_scales.size()) - 1;

}  // namespace nubeko
