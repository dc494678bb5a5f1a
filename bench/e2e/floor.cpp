// The floors of the end-to-end benchmark: the least a GTK program does to show
// a page in WebKitGTK. One window the size of the program's client area, one
// web view, one navigation; no placement, no key handling. Built with
// FLOOR_WRITES_TITLE, it also writes the caption's product line and the local
// date and time as its title once a second, as cheaply as that can be done.
// Usage: floor ADDRESS
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#ifdef FLOOR_WRITES_TITLE
#include <cstdio>
#include <ctime>

namespace {

gboolean write_title(gpointer window) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char title[160];
    std::snprintf(title, sizeof title, "Nubeko2.0%46s时间：%d年%d月%d日%d时%d分%d秒", "", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    gtk_window_set_title(GTK_WINDOW(window), title);
    return G_SOURCE_CONTINUE;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    gdk_set_allowed_backends("x11");
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 786, 695);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
#ifdef FLOOR_WRITES_TITLE
    g_timeout_add_seconds(1, write_title, window);
#endif
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
