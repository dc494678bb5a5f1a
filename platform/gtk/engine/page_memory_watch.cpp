// The page memory watch: reads the page processes' /proc files and ends those over the bound.
#include "platform/gtk/engine/page_memory_watch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

namespace nubeko::gtk {
namespace {

// Takes the next of the whole numbers, separated by spaces, that a text holds.
template <typename Number>
bool take_number(std::string_view& text, Number& number) {
    while (text.starts_with(' ')) text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

template <typename... Pid>
ProcFile open_proc(const char* form, Pid... pid) {
    char path[64];
    std::snprintf(path, sizeof path, form, static_cast<int>(pid)...);
    return ProcFile(path);
}

std::string_view name_of(pid_t pid, std::span<char> buffer) { return open_proc("/proc/%d/comm", pid).read(buffer); }

constexpr std::string_view page_process_name = "WebKitWebProces\n";
constexpr std::string_view sandbox_name = "bwrap\n";

// The page process in a sandbox: bubblewrap starts bubblewrap, which starts it.
pid_t page_process_in(pid_t sandbox) {
    for (int depth = 0; depth < 2; ++depth) {
        char text[32];
        std::string_view children = open_proc("/proc/%d/task/%d/children", sandbox, sandbox).read(text);
        if (!take_number(children, sandbox)) return 0;
        char name[32];
        if (name_of(sandbox, name) == page_process_name) return sandbox;
    }
    return 0;
}

}  // namespace

ProcFile::ProcFile(const char* path) : fd_(path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1) {
    if (path != nullptr && fd_ < 0) error_ = errno;
}

ProcFile::ProcFile(ProcFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::exchange(other.error_, 0)) {}

ProcFile& ProcFile::operator=(ProcFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(error_, other.error_);
    return *this;
}

ProcFile::~ProcFile() {
    if (fd_ >= 0) close(fd_);
}

std::string_view ProcFile::read(std::span<char> buffer) const {
    if (fd_ < 0) return {};
    const ssize_t length = pread(fd_, buffer.data(), buffer.size(), 0);
    return length > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(length)) : std::string_view();
}

PageProcessHandle::PageProcessHandle(pid_t pid, const ProcFile& stat)
    : pid_(pid), pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {
    char text[8];
    // The PID may have been another's by the time it was opened; the stat
    // file, opened before, reads empty once the process meant has gone.
    if (pidfd_ >= 0 && stat.read(text).empty()) {
        close(pidfd_);
        pidfd_ = -1;
        pid_ = 0;
    }
}

PageProcessHandle::PageProcessHandle(PageProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), pidfd_(std::exchange(other.pidfd_, -1)) {}

PageProcessHandle& PageProcessHandle::operator=(PageProcessHandle&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(pidfd_, other.pidfd_);
    return *this;
}

PageProcessHandle::~PageProcessHandle() {
    if (pidfd_ >= 0) close(pidfd_);
}

void PageProcessHandle::kill(const ProcFile& stat) const {
    char text[8];
    if (pidfd_ >= 0)
        syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
    else if (pid_ > 0 && !stat.read(text).empty())
        ::kill(pid_, SIGKILL);
}

PageMemoryWatch::PageMemoryWatch(PageReaper& reaper)
    : page_size_(static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))),
      reaper_(reaper),
      children_file_(open_proc("/proc/self/task/%d/children", getpid())),
      ticks_per_second_(sysconf(_SC_CLK_TCK)),
      source_(g_timeout_add_seconds(1, on_tick, this)) {
    unreadable(children_file_, "网页进程的内存与响应都不受监视", true);
}

PageMemoryWatch::~PageMemoryWatch() {
    g_source_remove(source_);
    if (memory_source_ != 0) g_source_remove(memory_source_);
}

gboolean PageMemoryWatch::on_tick(gpointer self) {
    static_cast<PageMemoryWatch*>(self)->look();
    return G_SOURCE_CONTINUE;
}

gboolean PageMemoryWatch::on_memory_tick(gpointer self) {
    auto* watch = static_cast<PageMemoryWatch*>(self);
    watch->memory_source_ = 0;
    watch->read_memory();
    return G_SOURCE_REMOVE;
}

// Between the looks: only the memory of the page processes known.
void PageMemoryWatch::read_memory() {
    std::chrono::milliseconds next_read = PageMemory::latest;
    for (const PageProcess& page : pages_) {
        if (page.pid == 0) continue;
        if (const std::optional<StatFields> fields = read_stat(page))
            next_read = std::min(next_read, bound(page, fields->resident));
    }
    read_memory_in(next_read);
}

void PageMemoryWatch::read_memory_in(std::chrono::milliseconds next_read) {
    if (memory_source_ != 0) g_source_remove(memory_source_);
    memory_source_ = 0;
    // The look once a second reads it anyway.
    if (next_read < PageMemory::latest)
        memory_source_ = g_timeout_add(static_cast<guint>(next_read.count()), on_memory_tick, this);
}

void PageMemoryWatch::look() {
    look_at_children();
    const gint64 now = g_get_monotonic_time();
    double busiest = 0;
    std::chrono::milliseconds next_read = PageMemory::latest;
    bool gone = false;
    for (PageProcess& page : pages_) {
        if (page.pid == 0) {  // its sandbox has not started it yet
            page.pid = page_process_in(page.child);
            if (page.pid == 0) continue;
            found(page);
        }
        if (!look_at(page, now, busiest, next_read)) {
            page.pid = 0;
            page.stat = ProcFile(nullptr);
            page.schedstat = ProcFile(nullptr);
            page.handle.reset();
            page.looked_at = 0;
            gone = true;
        }
    }
    if (gone) {  // looked for afresh next time, whatever PIDs the children have then
        std::erase_if(pages_, [](const PageProcess& page) {
            char text[8];
            return page.child_stat.read(text).empty();
        });
        children_.clear();
    }
    read_memory_in(next_read);
    if (listener_) listener_(busiest);
}

std::optional<PageMemoryWatch::StatFields> PageMemoryWatch::read_stat(const PageProcess& page) const {
    char text[512];
    std::string_view stat = page.stat.read(text);
    // After the name in parentheses, which may hold anything: fields 3 on.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string_view::npos) return std::nullopt;
    stat.remove_prefix(name_end + 1);
    while (stat.starts_with(' ')) stat.remove_prefix(1);
    stat.remove_prefix(std::min(stat.find(' '), stat.size()));  // the state, a letter
    long long field = 0;                                        // some are -1 (no terminal) or negative (priorities)
    StatFields fields;
    for (int n = 4; n <= 24; ++n) {
        if (!take_number(stat, field)) return std::nullopt;
        if (n == 14 || n == 15) fields.cpu += static_cast<std::uint64_t>(field);
        if (n == 24) fields.resident = static_cast<std::uint64_t>(field) * page_size_;  // pages, to bytes
    }
    return fields;
}

// Ends the page beyond the limit; tells how soon to read again.
std::chrono::milliseconds PageMemoryWatch::bound(const PageProcess& page, std::uint64_t resident) const {
    if (resident > PageMemory::limit && page.handle) page.handle->kill(page.stat);
    return PageMemory::next_read(resident);
}

bool PageMemoryWatch::look_at(PageProcess& page, gint64 now, double& busiest_share,
                              std::chrono::milliseconds& next_read) {
    const std::optional<StatFields> fields = read_stat(page);
    if (!fields) return false;
    next_read = std::min(next_read, bound(page, fields->resident));
    const std::uint64_t cpu = fields->cpu;

    // What the page asked of the processor, not only what it got: on a
    // loaded machine, or under a quota, a page that never yields waits to
    // run for much of the time. Without schedstat (a kernel without it),
    // the processor time of all its threads.
    std::uint64_t busy = 0;
    double busy_per_second = 1e9;
    char sched[128];
    std::string_view schedstat = page.schedstat.read(sched);
    std::uint64_t ran = 0;
    std::uint64_t waited = 0;
    if (take_number(schedstat, ran) && take_number(schedstat, waited)) {
        busy = ran + waited;
    } else {
        busy = cpu;
        busy_per_second = static_cast<double>(ticks_per_second_);
    }
    if (page.looked_at != 0 && now > page.looked_at && busy >= page.busy) {
        const double seconds = static_cast<double>(now - page.looked_at) / G_USEC_PER_SEC;
        busiest_share = std::max(busiest_share, static_cast<double>(busy - page.busy) / busy_per_second / seconds);
    }
    page.busy = busy;
    page.looked_at = now;
    return true;
}

// A sandbox ends with its page process.
void PageMemoryWatch::found(PageProcess& page) {
    page.stat = open_proc("/proc/%d/stat", page.pid);
    page.schedstat = open_proc("/proc/%d/schedstat", page.pid);
    page.handle.emplace(page.pid, page.stat);
    unreadable(page.stat, "超出内存上限的网页进程不被结束");
    // Missing while the process is there: a kernel without it.
    if (page.stat.error() == 0)
        unreadable(page.schedstat, "以网页进程所用的处理器时间判断它是否繁忙", page.schedstat.error() == ENOENT);
    reaper_.reap_with_program(page.pid);
}

void PageMemoryWatch::unreadable(const ProcFile& file, const char* consequence, bool missing) {
    // A process that has gone has no files: nothing to say.
    const bool gone = !missing && (file.error() == ENOENT || file.error() == ESRCH);
    if (file.error() == 0 || gone || said_unreadable_) return;
    said_unreadable_ = true;
    g_printerr("nubeko: 无法读取 /proc 中的进程信息（%s），%s\n", g_strerror(file.error()), consequence);
}

// A child's name is read once, when it first shows; a page process in a
// sandbox is looked for until it has shown.
void PageMemoryWatch::look_at_children() {
    char text[1024];
    std::string_view list = children_file_.read(text);
    std::vector<pid_t> children;
    // Each number ends in a space: one cut off by the buffer is left out.
    for (pid_t pid = 0; take_number(list, pid) && list.starts_with(' ');) children.push_back(pid);
    if (children == children_) return;

    std::vector<PageProcess> pages;
    for (const pid_t pid : children) {
        const auto known = std::ranges::find(pages_, pid, &PageProcess::child);
        if (known != pages_.end()) {
            pages.push_back(std::move(*known));
            continue;
        }
        if (std::ranges::find(children_, pid) != children_.end()) continue;  // neither
        char name[32];
        const std::string_view child = name_of(pid, name);
        if (child == page_process_name) {
            pages.push_back({pid, open_proc("/proc/%d/stat", pid), pid});
            found(pages.back());
        } else if (child == sandbox_name) {
            pages.push_back({pid, open_proc("/proc/%d/stat", pid)});
        }
    }
    children_ = std::move(children);
    pages_ = std::move(pages);
}

}  // namespace nubeko::gtk
