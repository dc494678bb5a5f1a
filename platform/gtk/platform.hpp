// The platform on GTK 3 and WebKitGTK, on the X11 backend.
#pragma once

#include <glib.h>

#include <memory>

#include "platform/gtk/engine/page_reaper.hpp"
#include "platform/gtk/engine/restart_in_place.hpp"
#include "platform/gtk/engine/session_environment.hpp"
#include "platform/platform.hpp"

namespace nubeko::gtk {

class WebEngine;

class GtkPlatform final : public Platform {
public:
    // Initialises GTK on the X11 backend, at a scale of 1, in the session
    // settled first (see SessionEnvironment::settle).
    explicit GtkPlatform(SessionEnvironment session = SessionEnvironment::settle());
    GtkPlatform(const GtkPlatform&) = delete;
    GtkPlatform& operator=(const GtkPlatform&) = delete;
    ~GtkPlatform() override;

    void initialise_component_system() override;
    void shutdown_component_system() override;
    std::string program_file() const override;
    void set_working_directory(const std::string& folder) override;
    void reset_floating_point() override;

    LocalTime local_time() const override;
    Rect primary_display() const override;

    std::unique_ptr<NativeWindow> create_window(const WindowSettings& settings, Rect outer,
                                                WindowEvents& events) override;
    std::unique_ptr<NativeChildArea> create_child_area(NativeWindow& parent, Rect place) override;
    std::unique_ptr<NativeWebView> create_web_view(NativeChildArea& area, Size size) override;
    std::unique_ptr<NativeCountdown> create_countdown(NativeWindow& owner, std::function<void()> expired) override;

    void process_pending_events() override;
    void run_event_loop() override;
    void post_quit(int code) override;

    void show_error_box(std::string_view title, std::string_view text) override;
    [[noreturn]] void end_process(int status) override;

private:
    // Made first, before GTK and the engine start their threads.
    SessionEnvironment session_;
    RestartInPlace restart_;
    PageReaper reaper_;
    GMainLoop* loop_ = nullptr;
    bool quit_posted_ = false;
    std::unique_ptr<WebEngine> engine_;  // the component system: up from start to stop
};

}  // namespace nubeko::gtk
