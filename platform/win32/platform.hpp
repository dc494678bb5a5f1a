// The program's platform on Windows: Win32 windows and timers, OLE and the
// WebBrowser control.
#pragma once

#include <windows.h>

#include <optional>

#include "app/key_releases.hpp"
#include "platform/platform.hpp"
#include "platform/win32/window.hpp"

namespace nubeko::win32 {

// OLE on the calling thread, in its single-threaded apartment, for as long as
// this lives; uninitialised only when initialising succeeded.
class OleSession {
public:
    OleSession();
    OleSession(const OleSession&) = delete;
    OleSession& operator=(const OleSession&) = delete;
    ~OleSession();

private:
    bool initialised_;
};

class Win32Platform final : public Platform {
public:
    explicit Win32Platform(HINSTANCE instance);
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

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
    void dispatch(const MSG& message);
    bool taken_by_window(const MSG& message);

    HINSTANCE instance_;
    WindowClass window_class_;
    WindowClass area_class_;
    ModalUi modal_ui_;               // outlives the component system, which may hold the control's frame to the end
    KeyReleases key_releases_;       // of the keys the window took
    std::optional<OleSession> ole_;  // the component system, from start-up to the stop
};

}  // namespace nubeko::win32
