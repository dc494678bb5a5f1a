// Drives the GTK backend's page reaper as the program does, without a page:
// forks processes that wait to be ended, tells the reaper of each as the
// program tells it of page processes, and leaves it to end those that still
// run once this program has ended.
//
// Usage: nubeko-test-reaper ROUNDS BATCH KEPT REPORT [no-pidfd] [cut-record]
//
// Each round forks BATCH processes and tells the reaper of them, each once
// the reaper has read of the one before, then ends all but KEPT of them
// itself. REPORT gets the PIDs of the processes kept, one a line, then
// "told". Then the program waits: SIGTERM ends it in the ordinary way (its
// reaper made away with as the program's is), SIGKILL outright. With
// "no-pidfd", pidfd_open fails with ENOSYS here and in the reaper, as on a
// kernel without pidfds. With "cut-record", the reaper is first sent a
// record cut short (as a send that found room for part of it would leave it)
// and one that is no record at all, before the processes are told of.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/engine/page_reaper.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "nubeko-test-reaper: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

// pidfd_open fails with ENOSYS from now on, in this process and in those it
// forks. (Whatever the calling convention: the number is the same in all.)
void without_pidfds() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        fail("seccomp");
}

// A process that waits to be ended, holding none of this program's files
// (the socket to the reaper above all).
pid_t waiting_process() {
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        close_range(3, ~0U, 0);
        prctl(PR_SET_NAME, "reaped");
        for (;;) pause();
    }
    return pid;
}

// This program's one socket: its end of the reaper's.
int reaper_socket() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:"))
            return std::stoi(entry.path().filename().string());
    }
    errno = ENOENT;
    fail("the socket to the reaper");
}

// Waits until the reaper has read all it was told, a minute at most. The
// program tells it of a page process now and then, without waiting for room
// in the socket; told of hundreds at once, it would find none.
void wait_until_read(int socket) {
    for (int tenth_ms = 0; tenth_ms < 600'000; ++tenth_ms) {
        int unread = 0;
        if (ioctl(socket, SIOCOUTQ, &unread) != 0) fail("SIOCOUTQ");
        if (unread == 0) return;
        const timespec pause{0, 100'000};
        nanosleep(&pause, nullptr);
    }
    errno = ETIMEDOUT;
    fail("the reaper reading what it was told");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s ROUNDS BATCH KEPT REPORT [no-pidfd] [cut-record]\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const int batch = std::atoi(argv[2]);
    const int kept = std::atoi(argv[3]);
    const std::vector<std::string_view> extra(argv + 5, argv + argc);
    const auto option = [&](std::string_view name) { return std::ranges::find(extra, name) != extra.end(); };
    if (option("no-pidfd")) without_pidfds();

    nubeko::gtk::PageReaper reaper;
    const int socket = reaper_socket();
    if (option("cut-record")) {
        for (const std::string_view bad : {"1 2", "no record\n"}) {
            if (send(socket, bad.data(), bad.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bad.size()))
                fail("sending a bad record");
        }
        wait_until_read(socket);
    }
    std::vector<pid_t> all_kept;
    for (int round = 0; round < rounds; ++round) {
        std::vector<pid_t> forked;
        for (int n = 0; n < batch; ++n) {
            forked.push_back(waiting_process());
            reaper.reap_with_program(forked.back());
            wait_until_read(socket);
        }
        for (int n = kept; n < batch; ++n) {
            kill(forked[static_cast<std::size_t>(n)], SIGKILL);
            waitpid(forked[static_cast<std::size_t>(n)], nullptr, 0);
        }
        all_kept.insert(all_kept.end(), forked.begin(), forked.begin() + kept);
    }

    FILE* report = std::fopen(argv[4], "w");
    if (report == nullptr) fail(argv[4]);
    for (const pid_t pid : all_kept) std::fprintf(report, "%d\n", static_cast<int>(pid));
    std::fputs("told\n", report);
    if (std::fclose(report) != 0) fail(argv[4]);

    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    int sig = 0;
    sigwait(&term, &sig);
    return 0;
}
