/*
 * Once a second the watch lists the main thread's children from /proc, keeps an open statm file
 * for each child named as an engine page process, and sends SIGKILL to any whose resident size is
 * over the limit. The destructor removes the timer, so on_look never runs on a destroyed watch.
 */
#include "platform/gtk/page_memory_watch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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
    // from_chars fails on an empty text, a non-digit or an out-of-range value, and the text is
    // then left as it was.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

ProcFile open_proc(const char* form, pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, form, static_cast<int>(pid));
    return ProcFile(path);
}

bool is_page_process(pid_t pid) {
    char comm[32];
    // The kernel cuts comm to 15 characters and ends it with a newline, so "WebKitWebProcess"
    // reads as this.
    return open_proc("/proc/%d/comm", pid).read(comm) == "WebKitWebProces\n";
}

}  // namespace

ProcFile::ProcFile(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}

ProcFile::ProcFile(ProcFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProcFile::~ProcFile() {
    if (fd_ >= 0) close(fd_);
}

std::string_view ProcFile::read(std::span<char> buffer) const {
    if (fd_ < 0) return {};
    // Reading at offset 0 needs no seek, so the same descriptor gives fresh contents on each call.
    // An error or an empty file gives an empty view.
    const ssize_t length = pread(fd_, buffer.data(), buffer.size(), 0);
    return length > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(length)) : std::string_view();
}

// The limit is kept in memory pages, which is the unit of statm. For example, 2 GiB with 4096-byte
// pages gives 524288.
PageMemoryWatch::PageMemoryWatch(std::uint64_t limit_bytes)
    : limit_pages_(limit_bytes / static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))),
      children_file_(open_proc("/proc/self/task/%d/children", getpid())),
      source_(g_timeout_add_seconds(1, on_look, this)) {}

PageMemoryWatch::~PageMemoryWatch() { g_source_remove(source_); }

gboolean PageMemoryWatch::on_look(gpointer data) {
    auto* self = static_cast<PageMemoryWatch*>(data);
    self->look_at_children();
    for (const PageProcess& page : self->pages_) {
        char text[128];
        std::string_view statm = page.statm.read(text);
        std::uint64_t size = 0;
        std::uint64_t resident = 0;
        // The first two numbers in statm are the total and resident sizes. A process that is gone
        // reads empty, so it is never killed.
        if (take_number(statm, size) && take_number(statm, resident) && resident > self->limit_pages_)
            kill(page.pid, SIGKILL);
    }
    return G_SOURCE_CONTINUE;
}

// A child's name is read once, when it first shows.
void PageMemoryWatch::look_at_children() {
    char text[1024];
    std::string_view list = children_file_.read(text);
    std::vector<pid_t> children;
    // Each number ends in a space: one cut off by the buffer is left out.
    for (pid_t pid = 0; take_number(list, pid) && list.starts_with(' ');) children.push_back(pid);
    if (children == children_) return;

    std::vector<PageProcess> pages;
    for (const pid_t pid : children) {
        const auto known = std::ranges::find(pages_, pid, &PageProcess::pid);
        // Known pages keep their open file. A PID that was a child before but not a page process
        // is not checked again.
        if (known != pages_.end())
            pages.push_back(std::move(*known));
        else if (std::ranges::find(children_, pid) == children_.end() && is_page_process(pid))
            pages.push_back({pid, open_proc("/proc/%d/statm", pid)});
    }
    children_ = std::move(children);
    pages_ = std::move(pages);
}

}  // namespace nubeko::gtk
