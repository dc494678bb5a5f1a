// Whether a GPU draws the pages: render nodes in a stand-in /dev/dri, asked
// for as an ordinary user.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gtk/engine/render_path.hpp"

namespace nubeko::gtk {
namespace {

namespace fs = std::filesystem;

// node gets read and write for everyone, read_only_node gets read only, closed_node gets no
// rights, and link_to_nowhere becomes a symbolic link whose target is never made.
enum class Kind { node, read_only_node, closed_node, link_to_nowhere };

struct Entry {
    const char* name;
    Kind kind;
};

// A stand-in for /dev/dri with the given entries: plain files whose modes
// stand for the device nodes' rights.
class DriFolder {
public:
    // mkdtemp fills in the X's in place, so base must be a writable array. The base folder is then
    // opened to others for reading and traversal so that a process running as nobody can reach
    // dri.
    explicit DriFolder(const std::vector<Entry>& entries) {
        char base[] = "/tmp/nubeko-render-path-XXXXXX";
        if (mkdtemp(base) == nullptr) throw std::runtime_error("mkdtemp");
        base_ = base;
        fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        fs::create_directory(path());
        fs::permissions(path(), fs::status(base_).permissions());
        for (const Entry& e : entries) {
            const fs::path file = fs::path(path()) / e.name;
            if (e.kind == Kind::link_to_nowhere) {
                fs::create_symlink(fs::path(base_) / "gone", file);
                continue;
            }
            // Writes one byte while the owner still may; the modes that stand for the node's
            // rights come afterwards.
            std::ofstream(file).put('\0');
            const auto rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
            const auto ro = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
            fs::permissions(file, e.kind == Kind::node ? rw : e.kind == Kind::read_only_node ? ro : fs::perms::none);
        }
    }
    DriFolder(const DriFolder&) = delete;
    DriFolder& operator=(const DriFolder&) = delete;
    // Also removes the entries with no rights, since deleting them depends on the folder's rights,
    // not theirs.
    ~DriFolder() { fs::remove_all(base_); }

    std::string path() const { return base_ + "/dri"; }
    // Lies inside the base but is never created, so the no-folder case needs no separate setup.
    std::string missing() const { return base_ + "/no-dri"; }

private:
    std::string base_;
};

// The answer for an ordinary user, as the program runs: run as root, whom no
// file mode stops, it is asked in a child that has become nobody.
bool has_render_node_as_user(const std::string& folder) {
    // An ordinary user is already bound by the modes, so the question is asked directly.
    if (geteuid() != 0) return has_render_node(folder.c_str());
    const pid_t child = fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        // Groups, then gid, then uid: once setuid succeeds the process may no longer change its
        // groups. Exit 3 marks a failed switch.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(3);
        _exit(has_render_node(folder.c_str()) ? 1 : 0);
    }
    int status = 0;
    // Only exit 0 or 1 is an answer. A failed fork or wait, a signal or exit 3 throws rather than
    // reading as no GPU.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        throw std::runtime_error("the child asking as nobody failed");
    return WEXITSTATUS(status) == 1;
}

TEST(RenderPath, OnlyARenderNodeTheUserMayOpenForReadingAndWritingIsAGpu) {
    struct Case {
        const char* what;
        bool folder_exists;
        std::vector<Entry> entries;
        bool gpu;
    };
    const Case cases[] = {
        {"render node", true, {{"card0", Kind::node}, {"renderD128", Kind::node}}, true},
        {"render node only", true, {{"renderD128", Kind::node}}, true},
        {"second render node usable", true, {{"renderD128", Kind::closed_node}, {"renderD129", Kind::node}}, true},
        {"no folder", false, {}, false},
        {"empty folder", true, {}, false},
        {"display node only", true, {{"card0", Kind::node}}, false},
        {"render node closed to the user", true, {{"card0", Kind::node}, {"renderD128", Kind::closed_node}}, false},
        {"render node read-only", true, {{"renderD128", Kind::read_only_node}}, false},
        {"render node gone, link left", true, {{"renderD128", Kind::link_to_nowhere}}, false},
        {"name alike", true, {{"render", Kind::node}, {"xrenderD128", Kind::node}}, false},
    };
    // Every case gets a fresh folder that is removed at the end of its iteration. In the no-folder
    // case one is still made, but missing() is asked instead.
    for (const Case& c : cases) {
        const DriFolder dri(c.entries);
        EXPECT_EQ(has_render_node_as_user(c.folder_exists ? dri.path() : dri.missing()), c.gpu) << c.what;
    }
}

}  // namespace
}  // namespace nubeko::gtk
