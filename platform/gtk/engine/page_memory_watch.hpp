// The page memory watch: the program's own look at its page processes, once a second.
// The engine measures a page's memory on the page's own thread, which a page
// busy drawing keeps from it for a minute and gigabytes: the program reads it
// too, as often as the page's nearness to the limit asks, and ends a page
// process beyond the limit itself. The look once a second also tells how busy
// each page process was since the last look, which is all the page keeper
// needs to know of an idle page.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/keeper_rules.hpp"
#include "platform/gtk/engine/page_reaper.hpp"

namespace nubeko::gtk {

// A file of /proc kept open and read again from its start: each read tells
// what holds at that moment, without looking the path up again.
class ProcFile {
public:
    explicit ProcFile(const char* path);
    ProcFile(ProcFile&& other) noexcept;
    ProcFile& operator=(ProcFile&& other) noexcept;
    ProcFile(const ProcFile&) = delete;
    ProcFile& operator=(const ProcFile&) = delete;
    ~ProcFile();

    // The file's start, in the buffer; empty once its process is gone.
    std::string_view read(std::span<char> buffer) const;
    // Why it could not be opened (errno), or 0.
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

// A page process to end: by its pidfd where the kernel has them, so that a
// process that has since taken its PID is never signalled.
class PageProcessHandle {
public:
    // Of the process whose /proc stat file, opened before, is `stat`; none
    // when that process has gone meanwhile.
    PageProcessHandle(pid_t pid, const ProcFile& stat);
    PageProcessHandle(PageProcessHandle&& other) noexcept;
    PageProcessHandle& operator=(PageProcessHandle&& other) noexcept;
    PageProcessHandle(const PageProcessHandle&) = delete;
    PageProcessHandle& operator=(const PageProcessHandle&) = delete;
    ~PageProcessHandle();

    // Without pidfds (an old kernel), by PID, while `stat` tells that the
    // process still runs (its PID is not another's yet).
    void kill(const ProcFile& stat) const;

private:
    pid_t pid_ = 0;
    int pidfd_ = -1;  // -1 without pidfds, or once the process had gone
};

class PageMemoryWatch {
public:
    // The page processes it finds are also handed to the reaper.
    explicit PageMemoryWatch(PageReaper& reaper);
    PageMemoryWatch(const PageMemoryWatch&) = delete;
    PageMemoryWatch& operator=(const PageMemoryWatch&) = delete;
    ~PageMemoryWatch();

    // Looks now, besides once a second: a page has shown, from a process
    // that may be new.
    void look();

    // Told after each look the share of a core that the busiest page process
    // ran, or waited to run, on since the look before. One listener: the
    // pane's page keeper.
    void set_listener(std::function<void(double busiest_share)> listener) { listener_ = std::move(listener); }

private:
    // A child of the program's that is, or holds in its sandbox, a page
    // process. Both are known by their /proc files, held open: a process that
    // is gone reads as empty even where a new one has taken its PID.
    struct PageProcess {
        pid_t child;
        ProcFile child_stat{nullptr};
        pid_t pid = 0;  // the page process, once it has shown
        ProcFile stat{nullptr};
        // Its main thread's, which runs the page's scripts: how long it ran
        // and waited to run.
        ProcFile schedstat{nullptr};
        std::optional<PageProcessHandle> handle{};
        std::uint64_t busy = 0;  // at the last look: nanoseconds, or clock ticks without schedstat
        gint64 looked_at = 0;    // monotonic microseconds
    };

    struct StatFields {
        std::uint64_t cpu = 0;       // user and system time, in clock ticks
        std::uint64_t resident = 0;  // bytes
    };

    static gboolean on_tick(gpointer self);
    static gboolean on_memory_tick(gpointer self);
    void look_at_children();
    // Reads the page's memory and CPU time: false once it is gone. Lowers
    // `next_read` to when its memory is to be read again.
    bool look_at(PageProcess& page, gint64 now, double& busiest_share, std::chrono::milliseconds& next_read);
    std::optional<StatFields> read_stat(const PageProcess& page) const;
    std::chrono::milliseconds bound(const PageProcess& page, std::uint64_t resident) const;
    void read_memory();
    void read_memory_in(std::chrono::milliseconds next_read);

    // The page process has shown: its files opened, the reaper told.
    void found(PageProcess& page);
    // Says once that a file of /proc could not be read, and what the watch
    // then cannot do; one that is missing only when `missing` says it is
    // not for a process that has gone.
    void unreadable(const ProcFile& file, const char* consequence, bool missing = false);

    std::uint64_t page_size_;
    PageReaper& reaper_;
    ProcFile children_file_;          // the main thread's, which starts the engine's processes
    std::vector<pid_t> children_;     // at the last look
    std::vector<PageProcess> pages_;  // those of them that are, or hold, the engine's page processes
    std::function<void(double)> listener_;
    long ticks_per_second_;
    bool said_unreadable_ = false;
    guint source_;
    guint memory_source_ = 0;  // a read of the memory alone, between two looks, or none
};

}  // namespace nubeko::gtk
