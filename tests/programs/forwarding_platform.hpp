// A platform that hands every call on to another one; a test program derives
// from it and makes the calls it wants to fail.
#pragma once

#include <cstdlib>

#include "platform/platform.hpp"

namespace nubeko::testing {

// Each override hands its call on unchanged to the wrapped platform, so a derived test program
// overrides only the calls it wants to change and calls the base version for the real behaviour.
class ForwardingPlatform : public Platform {
public:
    // The wrapped platform is held by reference and not owned, so it must outlive this object; the
    // test programs keep both as locals in their entry function.
    explicit ForwardingPlatform(Platform& real) : real_(real) {}

    void initialise_component_system() override { real_.initialise_component_system(); }
    void shutdown_component_system() override { real_.shutdown_component_system(); }
    std::string program_file() const override { return real_.program_file(); }
    void set_working_directory(const std::string& folder) override { real_.set_working_directory(folder); }
    void reset_floating_point() override { real_.reset_floating_point(); }

    LocalTime local_time() const override { return real_.local_time(); }
    Rect primary_display() const override { return real_.primary_display(); }

    // The wrapped platform's objects are returned as they are, so a derived class can wrap the
    // result or return null in its place.
    std::unique_ptr<NativeWindow> create_window(const WindowSettings& settings, Rect outer,
                                                WindowEvents& events) override {
        return real_.create_window(settings, outer, events);
    }
    std::unique_ptr<NativeChildArea> create_child_area(NativeWindow& parent, Rect place) override {
        return real_.create_child_area(parent, place);
    }
    std::unique_ptr<NativeWebView> create_web_view(NativeChildArea& area, Size size) override {
        return real_.create_web_view(area, size);
    }
    std::unique_ptr<NativeCountdown> create_countdown(NativeWindow& owner, std::function<void()> expired) override {
        return real_.create_countdown(owner, std::move(expired));
    }

    void process_pending_events() override { real_.process_pending_events(); }
    void run_event_loop() override { real_.run_event_loop(); }
    void post_quit(int code) override { real_.post_quit(code); }

    void show_error_box(std::string_view title, std::string_view text) override { real_.show_error_box(title, text); }
    [[noreturn]] void end_process(int status) override {
        real_.end_process(status);
        // If the wrapped platform's end_process ever returned, abort keeps this function from
        // returning, as its noreturn declaration requires.
        std::abort();  // end_process does not return
    }

private:
    Platform& real_;
};

}  // namespace nubeko::testing
