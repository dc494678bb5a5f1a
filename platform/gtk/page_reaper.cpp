#include "platform/gtk/page_reaper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace nubeko::gtk {
namespace {

// A process by its PID and start time, so that a PID used again by another
// process is left alone.
struct Process {
    pid_t pid = 0;
    unsigned long long started = 0;
};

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

// The reaper: only plain system calls, and no memory taken. It outlives the
// program's every signal to its process group (Ctrl+C in a terminal), and ends
// when the program has.
[[noreturn]] void reap(int program) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_IGN);
    prctl(PR_SET_NAME, "nubeko-reaper");
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    dup2(program, 3);
    close_range(4, ~0U, 0);

    std::array<Process, 64> pages{};  // the latest, the oldest overwritten
    std::size_t next = 0;
    char text[256];
    std::size_t held = 0;
    for (;;) {
        const ssize_t got = read(3, text + held, sizeof text - held);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the program has ended
        held += static_cast<std::size_t>(got);
        std::size_t used = 0;
        for (Process p; used < held;) {
            const auto [end, error] = std::from_chars(text + used, text + held, p.pid);
            if (error != std::errc() || end == text + held || *end != ' ') break;
            const auto [last, error2] = std::from_chars(end + 1, text + held, p.started);
            if (error2 != std::errc() || last == text + held || *last != '\n') break;
            pages[next++ % pages.size()] = p;
            used = static_cast<std::size_t>(last + 1 - text);
        }
        std::memmove(text, text + used, held - used);
        held -= used;
        if (held == sizeof text) held = 0;  // nothing that fits: drop it
    }
    for (const Process& p : pages)
        if (p.pid > 0 && start_time(p.pid) == p.started) kill(p.pid, SIGKILL);
    _exit(0);
}

}  // namespace

PageReaper::PageReaper() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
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
    // A reaper that is gone leaves nothing to do: no SIGPIPE.
    send(socket_, line, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace nubeko::gtk
