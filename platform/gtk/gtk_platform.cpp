/*
 * The X11 side of the platform, on GTK 3 and WebKitGTK. GtkPlatform sets up GTK and one main loop
 * before anything else, then makes the rest. A GtkMainWindow holds a fixed-size toplevel whose
 * GtkLayout client takes GtkChildArea panes, and each pane holds GtkWebView views placed at its
 * corner. Geometry is kept in outer pixels, frame included: the window manager's frame extents are
 * asked for before mapping, subtracted to size the client, and checked again on the first map.
 * Window input goes to WindowEvents, with closes posted to an idle callback, and GlibCountdown
 * repeats its callback on a GLib timeout.
 */
#include "platform/gtk/gtk_platform.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cfenv>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/gtk/icons.hpp"

namespace nubeko {
namespace {

// One strong reference to a GObject (floating references are sunk).
template <typename T>
class Ref {
public:
    Ref() = default;
    // Takes one reference: a floating one is sunk into ownership, any other gets a new reference
    // added, and the destructor drops exactly one.
    explicit Ref(T* object) : object_(object) {
        if (object_ != nullptr) g_object_ref_sink(object_);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (object_ != nullptr) g_object_unref(object_);
    }
    T* get() const { return object_; }

private:
    T* object_ = nullptr;
};

// Destroys a widget the program made, unless its parent already took it down.
class OwnedWidget {
public:
    // The Ref sinks the floating reference of a freshly made widget, so the widget outlives being
    // unparented until this owner goes; the destructor destroys it, then the Ref drops the
    // reference.
    explicit OwnedWidget(GtkWidget* widget) : widget_(widget) {}
    OwnedWidget(const OwnedWidget&) = delete;
    OwnedWidget& operator=(const OwnedWidget&) = delete;
    ~OwnedWidget() {
        if (!gtk_widget_in_destruction(widget_.get())) gtk_widget_destroy(widget_.get());
    }
    GtkWidget* get() const { return widget_.get(); }

private:
    Ref<GtkWidget> widget_;
};

// Watches a widget without keeping it alive: GLib clears the weak reference when the widget is
// finalised, so a stale widget reads back as null rather than dangling.
class WeakWidget {
public:
    WeakWidget() { g_weak_ref_init(&ref_, nullptr); }
    WeakWidget(const WeakWidget&) = delete;
    WeakWidget& operator=(const WeakWidget&) = delete;
    ~WeakWidget() { g_weak_ref_clear(&ref_); }
    void set(GtkWidget* widget) { g_weak_ref_set(&ref_, widget); }
    // A strong reference, or none when the widget is gone.
    GtkWidget* take() { return static_cast<GtkWidget*>(g_weak_ref_get(&ref_)); }

private:
    GWeakRef ref_;
};

// What the window manager's frame adds on each side, in pixels: outer size is client size plus
// these.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

// Reads _NET_FRAME_EXTENTS, whose four cardinals are left, right, top and bottom. An X error, such
// as a vanished window, is trapped and just makes the read fail, as does a missing property.
std::optional<FrameExtents> read_frame_extents(GdkWindow* window) {
    GdkDisplay* display = gdk_window_get_display(window);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(
        GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window),
        gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL,
        &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    std::optional<FrameExtents> extents;
    // Anything but exactly four 32-bit cardinals counts as no answer yet.
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4) {
        // Each item takes a full long, 8 bytes on 64-bit systems, so the items must be indexed as
        // longs, not 32-bit integers.
        const auto* v = reinterpret_cast<const long*>(data);  // format 32 comes as long
        extents = FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                               static_cast<int>(v[3])};
    }
    if (data != nullptr) XFree(data);
    return extents;
}

// Asks the window manager what frame it will put around the (still unmapped)
// window. Without a window manager there is no frame.
FrameExtents request_frame_extents(GdkWindow* window) {
    GdkScreen* screen = gdk_window_get_screen(window);
    if (!gdk_x11_screen_supports_net_wm_hint(screen,
                                             gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
        return {};
    GdkDisplay* display = gdk_window_get_display(window);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // The client message carries no data; the window manager answers by setting _NET_FRAME_EXTENTS
    // on the window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(window);
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
    event.xclient.format = 32;
    XSendEvent(x, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x);
    // Polls every 5 ms for at most 3 s, about 600 tries, blocking the main thread meanwhile.
    const gint64 deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < deadline) {
        if (auto extents = read_frame_extents(window)) return *extents;
        g_usleep(5000);
    }
    return {};  // corrected when the window is mapped
}

// Decodes PNG bytes held in memory into a pixbuf the caller owns, or null. Close runs even after a
// failed write so the loader is finished, and both must succeed.
GdkPixbuf* load_png(std::span<const unsigned char> bytes) {
    Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (loader.get() == nullptr) return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr) != FALSE;
    if (gdk_pixbuf_loader_close(loader.get(), nullptr) == FALSE || !written) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The pixbuf belongs to the loader, so it gets its own reference to outlive it.
    return pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

// Gives the window a 32- and a 16-pixel icon. A size that fails to decode is left out; GTK keeps
// its own references, so the list and the loaded pixbufs are released here.
void set_program_icon(GtkWindow* window) {
    GList* icons = nullptr;
    for (const std::span<const unsigned char> bytes : {std::span<const unsigned char>(icon_32_png),
                                                       std::span<const unsigned char>(icon_16_png)})
        if (GdkPixbuf* pixbuf = load_png(bytes)) icons = g_list_append(icons, pixbuf);
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
}

class GtkMainWindow final : public NativeWindow {
public:
    // The outer rectangle includes the frame. With an 800×600 outer size and extents of 1, 1, 30
    // and 1, the client is 798×569.
    GtkMainWindow(std::string_view title, Rect outer, WindowEvents& events)
        : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), client_(gtk_layout_new(nullptr, nullptr)),
          events_(events), outer_(outer) {
        GtkWindow* window = GTK_WINDOW(window_.get());
        gtk_window_set_title(window, std::string(title).c_str());  // even "": else the program name shows
        gtk_window_set_resizable(window, FALSE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
        set_program_icon(window);
        // The client area: its units are placed freely, clipped by it, and
        // never make the window grow.
        gtk_container_add(GTK_CONTAINER(window), client_);
        gtk_widget_show(client_);

        // The GdkWindow exists only once realised; the window-manager functions, decorations and
        // geometry hints below all act on it.
        gtk_widget_realize(window_.get());
        GdkWindow* native = gtk_widget_get_window(window_.get());
        // No resize or maximise, in keeping with a window of fixed size.
        gdk_window_set_functions(native, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE |
                                                                     GDK_FUNC_CLOSE));
        gdk_window_set_decorations(native, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE |
                                                                         GDK_DECOR_MENU | GDK_DECOR_MINIMIZE));
        // The frame depends on the window being of fixed size: say so first.
        set_fixed_size({outer.width, outer.height});
        extents_ = request_frame_extents(native);
        apply_outer_size();
        gtk_window_move(window, outer_.x, outer_.y);

        // Every handler gets this as its data, which is how the destructor finds and disconnects
        // them all.
        g_signal_connect(window_.get(), "key-press-event", G_CALLBACK(on_key_press), this);
        g_signal_connect(window_.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
        g_signal_connect(window_.get(), "focus-out-event", G_CALLBACK(on_focus_out), this);
        g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(window_.get(), "map-event", G_CALLBACK(on_map), this);
    }
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;
    // Disconnecting the handlers and removing a pending close keeps any callback from reaching
    // this object once it is gone; window_ then destroys the widget.
    ~GtkMainWindow() override {
        g_signal_handlers_disconnect_by_data(window_.get(), this);
        if (close_source_ != 0) g_source_remove(close_source_);
    }

    GtkWidget* client() const { return client_; }

    // Measured from the size GTK actually gave the window, not from outer_, so it shows what the
    // window got.
    Size outer_size() const override {
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window_.get()), &width, &height);
        return {width + extents_.left + extents_.right, height + extents_.top + extents_.bottom};
    }

    void set_outer_size(Size size) override {
        outer_.width = size.width;
        outer_.height = size.height;
        apply_outer_size();
    }

    void set_title(std::string_view text) override {
        gtk_window_set_title(GTK_WINDOW(window_.get()), std::string(text).c_str());
    }

    void show_activated() override { gtk_window_present(GTK_WINDOW(window_.get())); }

    // The close is posted to the idle loop, so the caller's stack unwinds first. Repeated calls
    // before it runs make one close.
    void request_close() override {
        if (close_source_ == 0) close_source_ = g_idle_add(on_close_posted, this);
    }

    // False when nothing was saved, the widget is gone, or it no longer sits in this window.
    // take's strong reference is released either way.
    bool restore_saved_focus() override {
        GtkWidget* widget = saved_focus_.take();
        if (widget == nullptr) return false;
        const bool inside = gtk_widget_is_ancestor(widget, window_.get()) != FALSE;
        if (inside) gtk_widget_grab_focus(widget);
        g_object_unref(widget);
        return inside;
    }

private:
    Size client_size() const {
        return {outer_.width - extents_.left - extents_.right, outer_.height - extents_.top - extents_.bottom};
    }

    // Equal minimum and maximum sizes keep the window manager from resizing the window.
    void set_fixed_size(Size size) {
        GdkGeometry hints{};
        hints.min_width = hints.max_width = size.width;
        hints.min_height = hints.max_height = size.height;
        gdk_window_set_geometry_hints(gtk_widget_get_window(window_.get()), &hints,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }

    // A fixed-size window is as large as its content asks for.
    void apply_outer_size() {
        const Size client = client_size();
        set_fixed_size(client);
        // The layout asks for no size from its children, so it must be asked to be exactly the
        // client size; otherwise the window would shrink to nothing.
        gtk_widget_set_size_request(client_, client.width, client.height);
        gtk_window_resize(GTK_WINDOW(window_.get()), client.width, client.height);
    }

    // Shift+Tab arrives as ISO_Left_Tab, so it maps to tab with shift set. Returning TRUE when the
    // events claim the key stops GTK's own handling, such as moving focus on Tab.
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
        Key key = Key::other;
        switch (event->keyval) {
        case GDK_KEY_Escape:
            key = Key::escape;
            break;
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            key = Key::tab;
            break;
        default:
            break;
        }
        const Modifiers modifiers{.ctrl = (event->state & GDK_CONTROL_MASK) != 0,
                                  .shift = (event->state & GDK_SHIFT_MASK) != 0,
                                  .alt = (event->state & GDK_MOD1_MASK) != 0};
        return static_cast<GtkMainWindow*>(self)->events_.key_pressed(key, modifiers) ? TRUE : FALSE;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
        static_cast<GtkMainWindow*>(self)->events_.focus_received();
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget* window, GdkEventFocus*, gpointer self) {
        // Remembers which widget had the focus when the window lost it; the window may have none,
        // and then null is stored.
        static_cast<GtkMainWindow*>(self)->saved_focus_.set(gtk_window_get_focus(GTK_WINDOW(window)));
        return FALSE;
    }

    // The handler may destroy this object: nothing touches it afterwards.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<GtkMainWindow*>(self)->events_.close_requested();
        // TRUE keeps GTK from destroying the window itself; closing is left to close_requested.
        return TRUE;
    }

    static gboolean on_close_posted(gpointer data) {
        auto* self = static_cast<GtkMainWindow*>(data);
        // Cleared before the handler runs, since the handler may destroy this object; a new
        // request_close from inside it can post again.
        self->close_source_ = 0;
        self->events_.close_requested();
        return G_SOURCE_REMOVE;
    }

    // The window manager may have clamped the first placement, and only now
    // is the frame certain: place it once more, the first time it is mapped
    // (later maps are restores, which keep the place the user gave it).
    static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkMainWindow*>(data);
        // Later maps are restores: placed_ makes the correction happen only once.
        if (self->placed_) return FALSE;
        self->placed_ = true;
        if (auto extents = read_frame_extents(gtk_widget_get_window(widget));
            extents && *extents != self->extents_) {
            self->extents_ = *extents;
            self->apply_outer_size();
        }
        gtk_window_move(GTK_WINDOW(widget), self->outer_.x, self->outer_.y);
        return FALSE;
    }

    // Declared first, so destroyed last: the members after it may still refer to the widget while
    // they go.
    OwnedWidget window_;
    GtkWidget* client_;  // owned by window_
    WindowEvents& events_;
    Rect outer_;
    // Zero until the window manager answers; on_map replaces it if the frame turns out different.
    FrameExtents extents_;
    // The pending idle close; 0 means none.
    guint close_source_ = 0;
    WeakWidget saved_focus_;
    bool placed_ = false;
};

class GtkChildArea final : public NativeChildArea {
public:
    // A GtkFixed of the given size, placed in the parent's layout at the given point and clipped
    // by it. Its draw handler paints white beneath the children, so any part they leave uncovered
    // shows white.
    GtkChildArea(GtkMainWindow& parent, Rect place) : area_(gtk_fixed_new()) {
        gtk_widget_set_size_request(area_.get(), place.width, place.height);
        g_signal_connect(area_.get(), "draw", G_CALLBACK(paint_white), nullptr);
        gtk_layout_put(GTK_LAYOUT(parent.client()), area_.get(), place.x, place.y);
    }

    void show() override { gtk_widget_show(area_.get()); }
    GtkWidget* widget() const { return area_.get(); }

private:
    static gboolean paint_white(GtkWidget*, cairo_t* cr, gpointer) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        return FALSE;  // then the children
    }

    OwnedWidget area_;
};

class GtkWebView final : public NativeWebView {
public:
    // Takes the view as made; OwnedWidget sinks its floating reference.
    explicit GtkWebView(GtkWidget* view) : view_(view) {}

    void focus() override { gtk_widget_grab_focus(view_.get()); }
    bool set_offline(bool) override { return false; }  // no such switch in WebKit
    bool set_silent(bool) override { return false; }   // no such switch in WebKit

    // Text-only zoom; level 2 is 100 %.
    bool set_text_size(int level) override {
        static constexpr std::array<double, 5> scales{0.5, 0.75, 1.0, 1.25, 1.5};
        if (level < 0 || level >= static_cast<int>(scales.size())) return false;
        webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(view()), TRUE);
        webkit_web_view_set_zoom_level(view(), scales[static_cast<std::size_t>(level)]);
        return true;
    }

    void navigate(std::string_view address) override {
        webkit_web_view_load_uri(view(), std::string(address).c_str());
    }

private:
    WebKitWebView* view() const { return WEBKIT_WEB_VIEW(view_.get()); }

    OwnedWidget view_;
};

// A repeating timer: on_expired keeps its source, so the callback fires every period until it is
// cancelled.
class GlibCountdown final : public NativeCountdown {
public:
    explicit GlibCountdown(std::function<void()> expired) : expired_(std::move(expired)) {}
    GlibCountdown(const GlibCountdown&) = delete;
    GlibCountdown& operator=(const GlibCountdown&) = delete;
    ~GlibCountdown() override { cancel(); }

    // Cancelling first means restarting replaces the old timer, so at most one runs.
    void start(int period_ms) override {
        cancel();
        source_ = g_timeout_add(static_cast<guint>(period_ms), on_expired, this);
    }

    void cancel() override {
        if (source_ != 0) g_source_remove(source_);
        source_ = 0;
    }

private:
    // The handler may cancel, re-arm or destroy this countdown.
    static gboolean on_expired(gpointer self) {
        static_cast<GlibCountdown*>(self)->expired_();
        return G_SOURCE_CONTINUE;
    }

    std::function<void()> expired_;
    guint source_ = 0;
};

// Both settings are read when GTK starts, so they must come before gtk_init.
void initialise_gtk() {
    g_setenv("GDK_SCALE", "1", TRUE);  // geometry is in pixels, whatever the display's scale
    gdk_set_allowed_backends("x11");   // placing a window needs X11 (XWayland under Wayland)
    gtk_init(nullptr, nullptr);
}

}  // namespace

// GTK is set up before anything else of the platform is made; the loop runs on the default main
// context.
GtkPlatform::GtkPlatform() {
    initialise_gtk();
    loop_ = g_main_loop_new(nullptr, FALSE);
}

GtkPlatform::~GtkPlatform() { g_main_loop_unref(loop_); }

// WebKitGTK needs no per-thread initialisation.
void GtkPlatform::initialise_component_system() {}
void GtkPlatform::shutdown_component_system() {}

// readlink adds no terminating NUL and cuts long paths short without saying so. A result that
// fills the whole buffer may be cut, so the buffer doubles, 256, 512 and so on, and the read is
// tried again. Failure gives an empty string.
std::string GtkPlatform::program_file() const {
    std::string path(256, '\0');
    for (;;) {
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

// Puts back the default floating-point environment: rounding mode and exception flags.
void GtkPlatform::reset_floating_point() { std::fesetenv(FE_DFL_ENV); }

LocalTime GtkPlatform::local_time() const {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar numbers.
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// Takes the primary monitor, else the first, else answers 0×0. Monitor geometry is in logical
// pixels, so it is scaled to device pixels: 1280×720 at scale 2 gives 2560×1440.
Size GtkPlatform::primary_display_size() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return {};
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return {area.width * scale, area.height * scale};
}

std::unique_ptr<NativeWindow> GtkPlatform::create_window(const WindowSettings& settings, Rect outer,
                                                         WindowEvents& events) {
    return std::make_unique<GtkMainWindow>(settings.title, outer, events);
}

std::unique_ptr<NativeChildArea> GtkPlatform::create_child_area(NativeWindow& parent, Rect place) {
    // The parent must be a window this platform made, since it is cast to GtkMainWindow unchecked;
    // create_web_view does the same with its area.
    return std::make_unique<GtkChildArea>(static_cast<GtkMainWindow&>(parent), place);
}

// The view uses WebKit's default context. It sits at the pane's top-left, sized by request, and is
// shown at once.
std::unique_ptr<NativeWebView> GtkPlatform::create_web_view(NativeChildArea& area, Size size) {
    GtkWidget* view = webkit_web_view_new();
    if (view == nullptr) return nullptr;
    auto web_view = std::make_unique<GtkWebView>(view);
    gtk_widget_set_size_request(view, size.width, size.height);
    gtk_fixed_put(GTK_FIXED(static_cast<GtkChildArea&>(area).widget()), view, 0, 0);
    gtk_widget_show(view);
    return web_view;
}

std::unique_ptr<NativeCountdown> GtkPlatform::create_countdown(NativeWindow&, std::function<void()> expired) {
    return std::make_unique<GlibCountdown>(std::move(expired));
}

void GtkPlatform::process_pending_events() {
    // Dispatches whatever is ready, without blocking, until nothing is left.
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
}

void GtkPlatform::run_event_loop() {
    // A quit posted before the loop runs would otherwise be lost, since quitting a loop that is
    // not running does not stop a later run.
    if (!quit_posted_) g_main_loop_run(loop_);
}

void GtkPlatform::post_quit(int) {
    quit_posted_ = true;
    g_main_loop_quit(loop_);
}

// A modal dialog with no parent; gtk_dialog_run blocks until it is dismissed. The text goes
// through "%s", so percent signs in it are shown as typed.
void GtkPlatform::show_error_box(std::string_view title, std::string_view text) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), std::string(title).c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GTK 3.24 shows no icon unless given one
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box),
                                 gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG));
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_set(box, "message-type", GTK_MESSAGE_ERROR, nullptr);  // the image made it "other"
    gtk_widget_show_all(box);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

// Only the low 8 bits reach the exit status: 256 becomes 0 and -1 becomes 255. exit runs atexit
// handlers and static destructors first.
void GtkPlatform::end_process(int status) { std::exit(status & 0xff); }

}  // namespace nubeko
