// The render path: which of the web engine's two rendering paths the program takes.
// Where the machine has no GPU (virtual machines, remote desktops) the engine's
// accelerated path runs on a software GL driver, in the UI process as in the
// page's, and only costs start-up time and memory; its software path draws the
// same page without GL. Where there is a GPU the engine keeps its default.
#pragma once

namespace nubeko::gtk {

// Whether the machine has a GPU to render with: a DRM render node
// (renderD<n>) in dri_folder that this process may open for reading and
// writing. Asked of the file system only; the node itself is not opened,
// which would wake a GPU that sleeps.
bool has_render_node(const char* dri_folder = "/dev/dri");

}  // namespace nubeko::gtk
