// The program on GTK whose page processes die as they launch, before they
// have told the engine their PID: each one the engine spawns is replaced by
// a program that exits at once. With NUBEKO_TEST_LAUNCHES_TO_FAIL naming a
// file that holds a number, only that many launches fail (the file counts
// down, across the program's restarts); without it, every launch fails.
// With NUBEKO_TEST_STARTS naming a file, each start of the program adds a
// line to it: the folder it was started in, as the kernel names it.
//
// The engine spawns through GLib; this program's own definition of the call
// takes the engine's calls (the program exports it), then hands on to GLib's.
#include <dlfcn.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gtk/engine/standard_streams.hpp"
#include "platform/gtk/platform.hpp"
#include "platform/platform.hpp"

namespace {

bool launch_fails() {
    const char* counter = std::getenv("NUBEKO_TEST_LAUNCHES_TO_FAIL");
    if (counter == nullptr) return true;
    int left = 0;
    if (FILE* file = std::fopen(counter, "r")) {
        if (std::fscanf(file, "%d", &left) != 1) left = 0;
        std::fclose(file);
    }
    if (left <= 0) return false;
    if (FILE* file = std::fopen(counter, "w")) {
        std::fprintf(file, "%d\n", left - 1);
        std::fclose(file);
    }
    return true;
}

bool page_process(const gchar* const* argv) {
    for (; *argv != nullptr; ++argv)
        if (std::strstr(*argv, "WebKitWebProcess") != nullptr) return true;
    return false;
}

// The folder this start runs in, before the program leaves it.
void note_start() {
    const char* starts = std::getenv("NUBEKO_TEST_STARTS");
    if (starts == nullptr) return;
    char folder[4096];
    const ssize_t length = readlink("/proc/self/cwd", folder, sizeof folder - 1);
    if (length < 0) return;
    folder[length] = '\0';
    if (FILE* file = std::fopen(starts, "a")) {
        std::fprintf(file, "%s\n", folder);
        std::fclose(file);
    }
}

}  // namespace

extern "C" GSubprocess* g_subprocess_launcher_spawnv(GSubprocessLauncher* launcher, const gchar* const* argv,
                                                     GError** error) {
    using Spawn = GSubprocess* (*)(GSubprocessLauncher*, const gchar* const*, GError**);
    static const auto glib = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "g_subprocess_launcher_spawnv"));
    static const gchar* const exits_at_once[] = {"/bin/true", nullptr};
    return glib(launcher, page_process(argv) && launch_fails() ? exits_at_once : argv, error);
}

int main() {
    nubeko::gtk::fill_standard_streams();
    note_start();
    nubeko::gtk::GtkPlatform platform;
    return nubeko::run_program(platform);
}
