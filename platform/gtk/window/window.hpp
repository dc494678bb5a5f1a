// The main window of the GTK backend.
// A top-level window whose client area places its child areas freely.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/window/frame_extents.hpp"
#include "platform/platform.hpp"

namespace nubeko::gtk {

// What inside the window may hold a key before the window's own rules see
// it: an input method's composition, a page's dialog.
class KeyHolders {
public:
    virtual bool composing() const = 0;
    virtual bool page_dialog_open() const = 0;

protected:
    ~KeyHolders() = default;
};

class TopLevelWindow final : public NativeWindow {
public:
    // Made hidden, with the frame the settings ask for, at the outer place.
    TopLevelWindow(const WindowSettings& settings, Rect outer, WindowEvents& events);
    TopLevelWindow(const TopLevelWindow&) = delete;
    TopLevelWindow& operator=(const TopLevelWindow&) = delete;
    ~TopLevelWindow() override;

    GtkWidget* client() const { return client_; }
    // Asked with every key press until set again; nullptr: nothing holds keys.
    void set_key_holders(const KeyHolders* holders) { key_holders_ = holders; }

    Size outer_size() const override;
    void set_outer_size(Size size) override;
    void set_title(std::string_view text) override;
    void show_activated() override;
    void request_close() override;
    bool restore_saved_focus() override;

private:
    Size client_size() const;
    void set_fixed_size(Size size);
    void apply_outer_rect();
    void take_extents(std::optional<FrameExtents> extents);  // the window manager's answer, if any

    static gboolean on_property_notify(GtkWidget* widget, GdkEventProperty* event, gpointer data);
    static void on_any_event(GdkEvent* event, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
    static gboolean on_focus_out(GtkWidget* window, GdkEventFocus*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_close_posted(gpointer data);
    static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data);

    OwnedWidget window_;
    GtkWidget* client_;  // owned by window_
    WindowEvents& events_;
    bool fixed_frame_;
    Rect outer_;
    FrameExtents extents_;
    guint close_source_ = 0;
    WeakWidget saved_focus_;
    bool placed_ = false;
    const KeyHolders* key_holders_ = nullptr;
    // The keys down in the window, by hardware key code, each with the time
    // of the press that put it down.
    struct KeyDown {
        guint16 code;
        guint32 time;
    };
    std::vector<KeyDown> keys_down_;
};

}  // namespace nubeko::gtk
