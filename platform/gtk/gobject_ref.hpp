// Owners of GObjects and widgets of the GTK backend.
#pragma once

#include <gtk/gtk.h>

namespace nubeko::gtk {

// One strong reference to a GObject (floating references are sunk).
template <typename T>
class Ref {
public:
    Ref() = default;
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

}  // namespace nubeko::gtk
