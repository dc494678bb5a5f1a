// The standard streams: descriptors 0-2 filled with /dev/null where the program was started without them.
#include "platform/gtk/engine/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace nubeko::gtk {

void fill_standard_streams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDWR);  // the lowest free descriptor: this one
        if (null < 0) return;
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace nubeko::gtk
