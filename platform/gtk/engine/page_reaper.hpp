// The page reaper: ends the page processes when the program ends, however it ends.
// The engine's sandbox is not tied to the program, and a page whose script
// never yields notices the program's end only when the engine's own check
// aborts it, seconds later; a program killed outright (SIGKILL, the loss of its
// X server) can do nothing itself. So a small process of the program's own,
// made before the program starts any thread, holds one end of a socket: when
// the program ends, in any way, the socket closes, and it ends the page
// processes it was told of that still run (by pidfd where the kernel has them),
// then itself.
#pragma once

#include <sys/types.h>

namespace nubeko::gtk {

class PageReaper {
public:
    // Makes the reaper; without it (it could not be made) nothing is reaped.
    // To be made before the program starts a thread of its own (one that a
    // library starts as it is loaded holds nothing the reaper uses), and
    // before it opens any file: it first opens those of fds 0-2 that the
    // program was started without, on /dev/null.
    PageReaper();
    PageReaper(const PageReaper&) = delete;
    PageReaper& operator=(const PageReaper&) = delete;
    ~PageReaper();  // the reaper ends what is left of the pages, then itself

    // A process to end with the program: a page process, or its sandbox.
    void reap_with_program(pid_t pid);

private:
    int socket_ = -1;
};

}  // namespace nubeko::gtk
