// The page reaper: a process of the program's own that ends its page processes after it.
#include "platform/gtk/engine/page_reaper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "platform/gtk/engine/standard_streams.hpp"

namespace nubeko::gtk {
namespace {

// The start time of a process (in clock ticks since boot), 0 when it is gone.
unsigned long long start_time(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) return 0;
    text[length] = '\0';
    // After the name in parentheses, which may hold anything: field 22.
    const char* field = std::strrchr(text, ')');
    for (int n = 2; field != nullptr && n < 22; ++n) field = std::strchr(field + 1, ' ');
    unsigned long long started = 0;
    if (field == nullptr || std::from_chars(field + 1, text + length, started).ec != std::errc()) return 0;
    return started;
}

// An fd moved above the standard streams (where there is no /dev/null to
// fill them, socketpair may give one of 0-2).
int above_standard_streams(int fd) {
    if (fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// A process to end with the program: by its pidfd where the kernel has them,
// else by its PID, and then only while the process with that PID has the
// start time it was told with, so that a PID used again is left alone.
struct Process {
    pid_t pid = 0;
    unsigned long long started = 0;
    int pidfd = -1;
};

bool still_runs(const Process& p) {
    if (p.pidfd < 0) return start_time(p.pid) == p.started;
    pollfd ended{p.pidfd, POLLIN, 0};  // readable once the process has ended
    return poll(&ended, 1, 0) != 1;
}

// The processes held, on pages of their own: the reaper takes no memory from
// the allocator, whose lock a thread of the program may have held at the fork
// (a library's: the engine's starts one as it is loaded, before main).
class Table {
public:
    std::span<const Process> held() const { return {items_, size_}; }

    // Takes a process in, and lets go of those that have ended since: it
    // holds every one that runs, and no pidfd besides. It grows when they
    // fill it. False when the system has no memory for another.
    bool add(const Process& p) {
        let_go_of_ended();
        if (size_ == capacity_ && !grow()) return false;
        std::construct_at(items_ + size_++, p);
        return true;
    }

private:
    void let_go_of_ended() {
        std::size_t kept = 0;
        for (std::size_t n = 0; n < size_; ++n) {
            if (still_runs(items_[n]))
                items_[kept++] = items_[n];
            else if (items_[n].pidfd >= 0)
                close(items_[n].pidfd);
        }
        size_ = kept;
    }

    bool grow() {
        const std::size_t bytes = bytes_ == 0 ? static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 2 * bytes_;
        void* const pages = bytes_ == 0
                                ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                : mremap(items_, bytes_, bytes, MREMAP_MAYMOVE);
        if (pages == MAP_FAILED) return false;
        items_ = static_cast<Process*>(pages);
        bytes_ = bytes;
        capacity_ = bytes / sizeof(Process);
        return true;
    }

    Process* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t bytes_ = 0;
};

// Holds a process the program told of, unless it has already ended.
void hold(Table& processes, Process p) {
    const long pidfd = syscall(SYS_pidfd_open, p.pid, 0);
    if (pidfd < 0 && errno == ESRCH) return;  // ended already
    p.pidfd = static_cast<int>(pidfd);        // -1 without pidfds (ENOSYS): by PID
    // The PID may have been another process's by the time it was opened: the
    // start time tells whether the pidfd is the process meant.
    if (start_time(p.pid) != p.started || !processes.add(p)) {
        if (p.pidfd >= 0) close(p.pidfd);
    }
}

void end(const Process& p) {
    if (p.pidfd >= 0)
        syscall(SYS_pidfd_send_signal, p.pidfd, SIGKILL, nullptr, 0);
    else if (start_time(p.pid) == p.started)
        kill(p.pid, SIGKILL);
}

// The reaper: only plain system calls, and no memory from the allocator. It
// outlives the program's every signal to its process group (Ctrl+C in a
// terminal), and ends when the program has.
[[noreturn]] void reap(int program) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_IGN);
    prctl(PR_SET_NAME, "nubeko-reaper");
    // The program's streams let go (its socket is above them), its socket on
    // fd 3, nothing else.
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) {
        if (null < 0)
            close(fd);
        else if (fd != null)
            dup2(null, fd);
    }
    if (program != 3) dup2(program, 3);
    close_range(4, ~0U, 0);

    // One record a message: "PID START-TIME\n". One that is malformed, or
    // cut short by the buffer, is left out, and holds up none after it.
    Table processes;
    char text[64];
    for (;;) {
        const ssize_t got = read(3, text, sizeof text);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the program has ended
        const char* const last = text + got;
        Process p;
        const auto [end, error] = std::from_chars(text, last, p.pid);
        if (error != std::errc() || end == last || *end != ' ') continue;
        const auto [line_end, error2] = std::from_chars(end + 1, last, p.started);
        if (error2 != std::errc() || line_end + 1 != last || *line_end != '\n') continue;
        hold(processes, p);
    }
    for (const Process& p : processes.held()) end(p);
    _exit(0);
}

}  // namespace

PageReaper::PageReaper() {
    fill_standard_streams();  // its program's main may not have: the socket goes above them
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
    ends[0] = above_standard_streams(ends[0]);
    ends[1] = above_standard_streams(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        for (const int fd : ends)
            if (fd >= 0) close(fd);
        return;
    }
    const pid_t reaper = fork();
    if (reaper == 0) {
        close(ends[0]);
        reap(ends[1]);
    }
    close(ends[1]);
    if (reaper < 0) {
        close(ends[0]);
        return;
    }
    socket_ = ends[0];
}

PageReaper::~PageReaper() {
    if (socket_ >= 0) close(socket_);
}

void PageReaper::reap_with_program(pid_t pid) {
    const unsigned long long started = start_time(pid);
    if (socket_ < 0 || started == 0) return;
    char line[48];
    const int length = std::snprintf(line, sizeof line, "%d %llu\n", static_cast<int>(pid), started);
    // One message: the reaper reads it whole or, with no room for it now,
    // not at all (never a part that would run into the next). A reaper that
    // is gone leaves nothing to do: no SIGPIPE.
    send(socket_, line, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace nubeko::gtk
