// The main window: built once from the window description, then holds still.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "app/window_description.hpp"
#include "browser/browser_pane.hpp"
#include "clock/clock_timer.hpp"
#include "clock/text.hpp"
#include "platform/platform.hpp"

namespace nubeko {

class Shell;

// What the key pre-processing does with a key press. A key that an input
// method's composition or a page's dialog holds is theirs (Escape cancels
// them, Tab moves within the dialog); a repeat of a held key is taken only
// when its first press was (first_press_taken), so that a key held after it
// cancelled a composition or a dialog never closes the window.
enum class KeyAction { pass, close, focus_next, focus_previous };
KeyAction key_action(const KeyPress& press, bool first_press_taken, bool escape_closes);

class MainWindow final : public WindowEvents {
public:
    // Builds the window and its units, raises the created event and shows the
    // window. Returns nullptr when the window or a unit cannot be made.
    static std::unique_ptr<MainWindow> load(Shell& shell, const WindowDescription& description);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    Platform& platform() const;
    TextAllocator& texts() const;  // for the texts its handlers make
    bool exists() const { return native_ != nullptr; }
    ClockTimer& clock_timer() { return *timer_; }
    BrowserPane& browser_pane() { return *pane_; }

    // The window keeps its own copy and rewrites the title bar on every call.
    void set_caption(std::string_view text);
    const std::string& caption() const { return caption_; }

    // Destroys the native window with its units; nothing when already gone.
    void destroy();

    bool key_pressed(const KeyPress& press) override;
    void focus_received() override;
    void close_requested() override;
    void modal_ui_ended() override;
    bool close_query() override;

private:
    MainWindow(Shell& shell, const WindowDescription& description);
    bool build();
    void raise(EventSource source, Event event);

    Shell& shell_;
    const WindowDescription& description_;
    std::unique_ptr<NativeWindow> native_;
    std::unique_ptr<BrowserPane> pane_;
    std::unique_ptr<ClockTimer> timer_;
    std::string caption_;
    bool close_kept_ = false;                  // a close request made while modal UI ran
    std::array<bool, 3> first_press_taken_{};  // by Key: what the key's last first press was answered
};

}  // namespace nubeko
