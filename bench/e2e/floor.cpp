// The floors of the end-to-end benchmark: the least a GTK program does to show
// a page in WebKitGTK. One window the size of the program's client area, one
// web view, one navigation; no placement, no key handling. Built with
// FLOOR_WRITES_TITLE, it also writes the caption as its title once a second:
// the program's own text (clock/caption_clock), from the C library's clock
// read, without the program's timer, zone check or handlers.
// Usage: floor [--software] [--sandbox] [--size WIDTHxHEIGHT] ADDRESS
//   --software  the engine's software path (hardware acceleration never), as
//               the program takes it on a machine without a GPU
//   --sandbox   the engine's sandbox around its page processes
//   --size      the window's size; by default the program's client area
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#ifdef FLOOR_WRITES_TITLE
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "clock/caption_clock.hpp"

namespace {

class HeapTexts final : public nubeko::TextAllocator {
public:
    void* obtain(std::size_t bytes) override { return std::malloc(bytes); }
    [[noreturn]] void out_of_memory(std::string_view) override { std::abort(); }
};

gboolean write_title(gpointer window) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    HeapTexts texts;
    const nubeko::Text title =
        nubeko::caption_text(texts, nubeko::to_date_time({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                                          local.tm_hour, local.tm_min, local.tm_sec}));
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    return G_SOURCE_CONTINUE;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    bool software = false;
    bool sandbox = false;
    int width = 786;
    int height = 695;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
        if (std::strcmp(argv[arg], "--software") == 0) {
            software = true;
        } else if (std::strcmp(argv[arg], "--sandbox") == 0) {
            sandbox = true;
        } else if (std::strcmp(argv[arg], "--size") == 0 && arg + 1 < argc - 1 &&
                   std::sscanf(argv[arg + 1], "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
            ++arg;
        } else {
            return 2;
        }
    }
    if (arg != argc - 1) return 2;
    gdk_set_allowed_backends("x11");
    gtk_init(nullptr, nullptr);
    if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = webkit_web_view_new();
    if (software)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[arg]);
#ifdef FLOOR_WRITES_TITLE
    g_timeout_add_seconds(1, write_title, window);
#endif
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
