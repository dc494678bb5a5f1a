// Owners of GObjects, widgets and signal handlers of the GTK backend.
#pragma once

#include <gtk/gtk.h>

#include <utility>

namespace nubeko::gtk {

struct Adopt {};

// One strong reference to a GObject (floating references are sunk), or the
// one the caller held, taken over.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* object) : object_(object) {
        if (object_ != nullptr) g_object_ref_sink(object_);
    }
    Ref(T* object, Adopt) : object_(object) {}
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

// A signal handler, disconnected when this goes; the instance outlives it.
class Connection {
public:
    Connection(gpointer instance, const char* signal, GCallback handler, gpointer data)
        : instance_(instance), id_(g_signal_connect(instance, signal, handler, data)) {}
    Connection(Connection&& other) noexcept
        : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (id_ != 0) g_signal_handler_disconnect(instance_, id_);
    }

private:
    gpointer instance_;
    gulong id_;
};

}  // namespace nubeko::gtk
