// The platform on GTK: the seam's primitives made from the backend's concerns, and its event loop.
#include "platform/gtk/platform.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cfenv>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/gtk/engine/web_engine.hpp"
#include "platform/gtk/web_view.hpp"
#include "platform/gtk/window/child_area.hpp"
#include "platform/gtk/window/countdown.hpp"
#include "platform/gtk/window/local_clock.hpp"
#include "platform/gtk/window/window.hpp"

namespace nubeko::gtk {

// Asked of GDK, not set in the environment, which the program never changes;
// the session rules see to it that nothing there asks otherwise.
GtkPlatform::GtkPlatform(SessionEnvironment session) : session_(std::move(session)) {
    // This must be set before gtk_init opens the display, or GDK may pick another backend.
    gdk_set_allowed_backends("x11");
    gtk_init(nullptr, nullptr);
    gdk_x11_display_set_window_scale(gdk_display_get_default(), 1);
    loop_ = g_main_loop_new(nullptr, FALSE);
}

GtkPlatform::~GtkPlatform() { g_main_loop_unref(loop_); }

// WebKitGTK needs no per-thread initialisation; the web engine is the component system.
void GtkPlatform::initialise_component_system() { engine_ = std::make_unique<WebEngine>(session_, reaper_); }
void GtkPlatform::shutdown_component_system() { engine_.reset(); }

std::string GtkPlatform::program_file() const {
    std::string path(256, '\0');
    for (;;) {
        // readlink adds no null and gives no sign of a cut. A length that fills the buffer may
        // therefore be cut, so the buffer doubles (256, then 512 and so on) and the link is read
        // again.
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// A folder that cannot be entered leaves the working directory as it was.
void GtkPlatform::set_working_directory(const std::string& folder) {
    if (chdir(folder.c_str()) != 0) return;
}

// This restores the default floating-point environment: the rounding mode, the exception flags and
// the masks.
void GtkPlatform::reset_floating_point() { std::fesetenv(FE_DFL_ENV); }

LocalTime GtkPlatform::local_time() const { return read_local_clock(); }

Rect GtkPlatform::primary_display() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return {};
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // Monitor geometry is in scaled units, and multiplying by the scale factor gives device
    // pixels: 1920×1080 at scale 2 gives 3840×2160. Without a primary monitor, monitor 0 is used;
    // without any monitor, the Rect is empty.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return {area.x * scale, area.y * scale, area.width * scale, area.height * scale};
}

std::unique_ptr<NativeWindow> GtkPlatform::create_window(const WindowSettings& settings, Rect outer,
                                                         WindowEvents& events) {
    return std::make_unique<TopLevelWindow>(settings, outer, events);
}

std::unique_ptr<NativeChildArea> GtkPlatform::create_child_area(NativeWindow& parent, Rect place) {
    // parent must have been made by create_window, because static_cast does not check the type.
    return std::make_unique<ChildArea>(static_cast<TopLevelWindow&>(parent), place);
}

std::unique_ptr<NativeWebView> GtkPlatform::create_web_view(NativeChildArea& area, Size size) {
    // Only initialise_component_system sets engine_, so views can be made only between it and
    // shutdown_component_system.
    return WebView::create(static_cast<ChildArea&>(area), size, *engine_, restart_);
}

std::unique_ptr<NativeCountdown> GtkPlatform::create_countdown(NativeWindow&, std::function<void()> expired) {
    return std::make_unique<Countdown>(std::move(expired));
}

void GtkPlatform::process_pending_events() {
    // This dispatches whatever is ready without blocking, and stops when an iteration dispatches
    // nothing.
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {}
}

void GtkPlatform::run_event_loop() {
    // A quit posted before the loop runs would be lost, because running the loop starts it afresh.
    // The flag makes this return at once instead.
    if (!quit_posted_) g_main_loop_run(loop_);
}

void GtkPlatform::post_quit(int) {
    quit_posted_ = true;
    g_main_loop_quit(loop_);
}

void GtkPlatform::show_error_box(std::string_view title, std::string_view text) {
    // The text goes through "%s", so a percent sign in it is never read as a format.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), std::string(title).c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GTK 3.24 shows no icon unless given one
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box),
                                     gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG));
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_set(box, "message-type", GTK_MESSAGE_ERROR, nullptr);  // the image made it "other"
    gtk_widget_show_all(box);
    // This blocks in a nested loop until the user answers or closes the box.
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

// A waiting parent sees only the low 8 bits, so status 256 ends as 0 and -1 as 255.
void GtkPlatform::end_process(int status) { std::exit(status & 0xff); }

}  // namespace nubeko::gtk
