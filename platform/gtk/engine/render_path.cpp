// The render path: looks for a DRM render node that this process may open.
#include "platform/gtk/engine/render_path.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace nubeko::gtk {

bool has_render_node(const char* dri_folder) {
    DIR* folder = opendir(dri_folder);
    if (folder == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(folder)) {
        // The effective user's rights, as an open would check them; a node
        // that a link names no longer is not there.
        if (std::string_view(entry->d_name).starts_with("renderD") &&
            faccessat(dirfd(folder), entry->d_name, R_OK | W_OK, AT_EACCESS) == 0) {
            found = true;
            break;
        }
    }
    closedir(folder);
    return found;
}

}  // namespace nubeko::gtk
