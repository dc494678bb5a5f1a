// The program's own watch over its page processes' memory. The engine
// measures a page's memory on the page's own thread, which a page busy
// drawing keeps from it for a minute and gigabytes: once a second the
// program looks too, and ends a page process beyond the limit itself.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gtk/page_reaper.hpp"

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

private:
    int fd_;
};

class PageMemoryWatch {
public:
    // The page processes it finds are also handed to the reaper.
    PageMemoryWatch(std::uint64_t limit_bytes, PageReaper& reaper);
    PageMemoryWatch(const PageMemoryWatch&) = delete;
    PageMemoryWatch& operator=(const PageMemoryWatch&) = delete;
    ~PageMemoryWatch();

    // Looks now, besides once a second: a page has shown, from a process
    // that may be new.
    void look();

private:
    // A child of the program's that is, or holds in its sandbox, a page process.
    struct PageProcess {
        pid_t child;
        pid_t pid = 0;  // the page process, once it has shown
        ProcFile statm{nullptr};
    };

    static gboolean on_tick(gpointer self);
    void look_at_children();

    void found(const PageProcess& page);

    std::uint64_t limit_pages_;
    PageReaper& reaper_;
    ProcFile children_file_;           // the main thread's, which starts the engine's processes
    std::vector<pid_t> children_;      // at the last look
    std::vector<PageProcess> pages_;   // those of them that are, or hold, the engine's page processes
    guint source_;
};

}  // namespace nubeko::gtk
