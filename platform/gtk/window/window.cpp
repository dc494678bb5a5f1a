// The main window of the GTK backend: its icon, frame, size, place, keys, focus and closing.
#include "platform/gtk/window/window.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "platform/gtk/icons.hpp"

namespace nubeko::gtk {
namespace {

GdkPixbuf* load_png(std::span<const unsigned char> bytes) {
    Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (loader.get() == nullptr) return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr) != FALSE;
    if (gdk_pixbuf_loader_close(loader.get(), nullptr) == FALSE || !written) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

// The one icon built into the program, at both sizes.
void set_program_icon(GtkWindow* window) {
    GList* icons = nullptr;
    for (const std::span<const unsigned char> bytes :
         {std::span<const unsigned char>(icon_32_png), std::span<const unsigned char>(icon_16_png)})
        if (GdkPixbuf* pixbuf = load_png(bytes)) icons = g_list_append(icons, pixbuf);
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
}

// What the window manager lets the user do, and the frame it draws for it.
void set_frame(GdkWindow* native, const WindowSettings& settings) {
    auto functions = static_cast<unsigned>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE);
    auto decorations = static_cast<unsigned>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU);
    if (settings.minimise_box) {
        functions |= GDK_FUNC_MINIMIZE;
        decorations |= GDK_DECOR_MINIMIZE;
    }
    if (settings.maximise_box) {
        functions |= GDK_FUNC_MAXIMIZE;
        decorations |= GDK_DECOR_MAXIMIZE;
    }
    if (!settings.fixed_frame) {
        functions |= GDK_FUNC_RESIZE;
        decorations |= GDK_DECOR_RESIZEH;
    }
    gdk_window_set_functions(native, static_cast<GdkWMFunction>(functions));
    gdk_window_set_decorations(native, static_cast<GdkWMDecoration>(decorations));
}

// GTK's own handler of every event from the display.
void deliver(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

}  // namespace

TopLevelWindow::TopLevelWindow(const WindowSettings& settings, Rect outer, WindowEvents& events)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      client_(gtk_layout_new(nullptr, nullptr)),
      events_(events),
      fixed_frame_(settings.fixed_frame),
      outer_(outer) {
    GtkWindow* window = GTK_WINDOW(window_.get());
    set_title(settings.title);  // even "": else the program name shows
    gtk_window_set_resizable(window, fixed_frame_ ? FALSE : TRUE);
    if (settings.always_on_top) gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
    set_program_icon(window);
    // The client area: its units are placed freely, clipped by it, and
    // never make the window grow.
    gtk_container_add(GTK_CONTAINER(window), client_);
    gtk_widget_show(client_);

    gtk_widget_add_events(window_.get(), GDK_PROPERTY_CHANGE_MASK);  // for the frame's answer
    gtk_widget_realize(window_.get());
    GdkWindow* native = gtk_widget_get_window(window_.get());
    set_frame(native, settings);
    // The frame depends on the window being of fixed size: say so first.
    if (fixed_frame_) set_fixed_size({outer.width, outer.height});
    // The window manager answers while the window's units are made, or later;
    // until then the window is sized as if it had no frame.
    request_frame_extents(native);
    apply_outer_rect();

    g_signal_connect(window_.get(), "property-notify-event", G_CALLBACK(on_property_notify), this);
    g_signal_connect(window_.get(), "key-press-event", G_CALLBACK(on_key_press), this);
    gdk_event_handler_set(on_any_event, this, nullptr);
    g_signal_connect(window_.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_.get(), "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_.get(), "map-event", G_CALLBACK(on_map), this);
}

TopLevelWindow::~TopLevelWindow() {
    gdk_event_handler_set(deliver, nullptr, nullptr);
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (close_source_ != 0) g_source_remove(close_source_);
}

Size TopLevelWindow::outer_size() const {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_.get()), &width, &height);
    return {width + extents_.left + extents_.right, height + extents_.top + extents_.bottom};
}

void TopLevelWindow::set_outer_size(Size size) {
    outer_.width = size.width;
    outer_.height = size.height;
    apply_outer_rect();
}

void TopLevelWindow::set_title(std::string_view text) {
    gtk_window_set_title(GTK_WINDOW(window_.get()), std::string(text).c_str());
}

// Shown at once, whether or not the window manager has told its frame yet: a
// window manager still starting up may answer seconds late. The window is
// corrected to its outer size and place when the answer comes.
void TopLevelWindow::show_activated() { gtk_window_present(GTK_WINDOW(window_.get())); }

void TopLevelWindow::request_close() {
    if (close_source_ == 0) close_source_ = g_idle_add(on_close_posted, this);
}

bool TopLevelWindow::restore_saved_focus() {
    GtkWidget* widget = saved_focus_.take();
    if (widget == nullptr) return false;
    const bool inside = gtk_widget_is_ancestor(widget, window_.get()) != FALSE;
    if (inside) gtk_widget_grab_focus(widget);
    g_object_unref(widget);
    return inside;
}

Size TopLevelWindow::client_size() const {
    return {outer_.width - extents_.left - extents_.right, outer_.height - extents_.top - extents_.bottom};
}

void TopLevelWindow::set_fixed_size(Size size) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = size.width;
    hints.min_height = hints.max_height = size.height;
    gdk_window_set_geometry_hints(gtk_widget_get_window(window_.get()), &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void TopLevelWindow::take_extents(std::optional<FrameExtents> extents) {
    if (!extents) return;
    // Told once for all: the window's property changes, its title's every
    // second, no longer go through GTK's handlers, as in any window that
    // never asked for its frame.
    g_signal_handlers_disconnect_by_func(window_.get(), reinterpret_cast<gpointer>(on_property_notify), this);
    GdkWindow* native = gtk_widget_get_window(window_.get());
    gdk_window_set_events(native, static_cast<GdkEventMask>(gdk_window_get_events(native) & ~GDK_PROPERTY_CHANGE_MASK));
    if (*extents != extents_) {
        extents_ = *extents;
        apply_outer_rect();
    }
}

// A fixed-size window is as large as its content asks for; a sizeable one
// is only resized. The place is given again with every size: the size hints
// written here replace GTK's, and GTK marks the place as the program's own
// only right after it was given, so a window manager would otherwise place
// the window by itself.
void TopLevelWindow::apply_outer_rect() {
    const Size client = client_size();
    if (fixed_frame_) {
        set_fixed_size(client);
        gtk_widget_set_size_request(client_, client.width, client.height);
    }
    gtk_window_resize(GTK_WINDOW(window_.get()), client.width, client.height);
    gtk_window_move(GTK_WINDOW(window_.get()), outer_.x, outer_.y);
}

// The answer to the request, or, from a window manager that answers none,
// its frame told only after mapping the window: the size is corrected once
// then. One that never tells leaves the client area at the outer size.
gboolean TopLevelWindow::on_property_notify(GtkWidget* widget, GdkEventProperty* event, gpointer data) {
    auto* self = static_cast<TopLevelWindow*>(data);
    if (is_frame_extents_change(*event)) self->take_extents(read_frame_extents(gtk_widget_get_window(widget)));
    return FALSE;
}

// Which keys are down is followed before GTK delivers a key anywhere: an input
// method's module may take a key press for itself before the window sees it
// (Fcitx's does), and hand it back later, or a repeat of it, as a copy with
// the press's own time. A held key comes as presses without releases between
// them (GDK asks X for that, or drops the releases the server puts between
// repeats), each with a time of its own: a press of a key that is down is a
// repeat unless it is the very press that put it down.
void TopLevelWindow::on_any_event(GdkEvent* event, gpointer data) {
    auto* self = static_cast<TopLevelWindow*>(data);
    if ((event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) && event->key.window != nullptr &&
        gdk_window_get_toplevel(event->key.window) == gtk_widget_get_window(self->window_.get())) {
        std::vector<KeyDown>& down = self->keys_down_;
        const GdkEventKey& key = event->key;
        const auto same = [&](const KeyDown& d) { return d.code == key.hardware_keycode; };
        if (event->type == GDK_KEY_RELEASE)
            std::erase_if(down, same);
        else if (std::none_of(down.begin(), down.end(), same))
            down.push_back({key.hardware_keycode, key.time});
    }
    gtk_main_do_event(event);
}

gboolean TopLevelWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<TopLevelWindow*>(data);
    KeyPress press;
    switch (event->keyval) {
    case GDK_KEY_Escape: press.key = Key::escape; break;
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab: press.key = Key::tab; break;
    default: break;
    }
    press.modifiers = {.ctrl = (event->state & GDK_CONTROL_MASK) != 0,
                       .shift = (event->state & GDK_SHIFT_MASK) != 0,
                       .alt = (event->state & GDK_MOD1_MASK) != 0};
    const auto down = std::find_if(self->keys_down_.begin(), self->keys_down_.end(),
                                   [&](const KeyDown& d) { return d.code == event->hardware_keycode; });
    press.repeat = down != self->keys_down_.end() && down->time != event->time;
    if (const KeyHolders* holders = self->key_holders_) {
        press.composing = holders->composing();
        press.page_dialog = holders->page_dialog_open();
    }
    return self->events_.key_pressed(press) ? TRUE : FALSE;
}

gboolean TopLevelWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
    static_cast<TopLevelWindow*>(self)->events_.focus_received();
    return FALSE;
}

// Keys released elsewhere are not told here: whatever is down now counts as
// released, and a key held while the window comes back starts afresh.
gboolean TopLevelWindow::on_focus_out(GtkWidget* window, GdkEventFocus*, gpointer data) {
    auto* self = static_cast<TopLevelWindow*>(data);
    self->saved_focus_.set(gtk_window_get_focus(GTK_WINDOW(window)));
    self->keys_down_.clear();
    return FALSE;
}

// The handler may destroy this object: nothing touches it afterwards.
gboolean TopLevelWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<TopLevelWindow*>(self)->events_.close_requested();
    return TRUE;
}

gboolean TopLevelWindow::on_close_posted(gpointer data) {
    auto* self = static_cast<TopLevelWindow*>(data);
    self->close_source_ = 0;
    self->events_.close_requested();
    return G_SOURCE_REMOVE;
}

// The window manager may have clamped the first placement, and only now is
// the frame certain: place it once more, the first time it is mapped (later
// maps are restores, which keep the place the user gave it).
gboolean TopLevelWindow::on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<TopLevelWindow*>(data);
    if (self->placed_) return FALSE;
    self->placed_ = true;
    self->take_extents(read_frame_extents(gtk_widget_get_window(widget)));
    gtk_window_move(GTK_WINDOW(widget), self->outer_.x, self->outer_.y);
    return FALSE;
}

}  // namespace nubeko::gtk
