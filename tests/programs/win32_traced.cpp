// Nubeko.exe with a trace of how it stops on standard output: when the web
// view has been released, when the component system has been shut down, and
// the status of a fatal-error stop.
//
// With a word on its command line, its first tick runs modal UI over the main
// window, each kind with one of the signs the backend reads:
//   page-dialog     as the control shows a page's dialog: EnableModeless(FALSE)
//                   on its frame, a message box owned by the main window,
//                   EnableModeless(TRUE) once the box is dismissed
//   unowned-dialog  a message box without owner: only the nested message loop
//   modeless        EnableModeless(FALSE) on the frame, no dialog and no loop
//   disabled        the main window disabled, no dialog and no loop
//   keys            as modeless, and every key message that reaches the main
//                   window's procedure is printed: "key down 0x1b", "key up 0x9"
// The dialogs, titled "Nubeko test dialog", end when dismissed; the other two
// on the first tick after the event NubekoTestEndModalUi is set. Each prints
// "modal ui begins" and "modal ui ends".
#include <windows.h>
#include <ole2.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

#include "platform/platform.hpp"
#include "platform/win32/com_ptr.hpp"
#include "platform/win32/platform.hpp"
#include "platform/win32/web_view.hpp"
#include "platform/win32/window.hpp"
#include "tests/programs/forwarding_platform.hpp"

namespace {

using namespace nubeko;

void trace(const char* line) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    WriteFile(out, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    WriteFile(out, "\n", 1, &written, nullptr);
}

enum class Modal { none, page_dialog, unowned_dialog, modeless, disabled, keys };

WNDPROC window_procedure = nullptr;

// The main window's procedure, subclassed: the key messages that reach it.
LRESULT CALLBACK tracing_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KEYDOWN || message == WM_KEYUP) {
        char line[32];
        std::snprintf(line, sizeof line, "key %s 0x%x", message == WM_KEYDOWN ? "down" : "up",
                      static_cast<unsigned>(wparam));
        trace(line);
    }
    return CallWindowProcW(window_procedure, hwnd, message, wparam, lparam);
}

Modal modal_of(const wchar_t* word) {
    const std::pair<const wchar_t*, Modal> words[] = {{L"page-dialog", Modal::page_dialog},
                                                      {L"unowned-dialog", Modal::unowned_dialog},
                                                      {L"modeless", Modal::modeless},
                                                      {L"disabled", Modal::disabled},
                                                      {L"keys", Modal::keys}};
    for (const auto& [name, modal] : words)
        if (std::wcscmp(word, name) == 0) return modal;
    return Modal::none;
}

// The frame, as the control obtains it from its site.
win32::ComPtr<IOleInPlaceFrame> frame_of(const win32::WebView& view) {
    win32::ComPtr<IOleInPlaceSite> site;
    win32::ComPtr<IOleInPlaceFrame> frame;
    if (FAILED(view.site()->QueryInterface(IID_IOleInPlaceSite, site.put()))) return frame;
    IOleInPlaceFrame* given = nullptr;
    IOleInPlaceUIWindow* document = nullptr;
    RECT position{};
    RECT clip{};
    OLEINPLACEFRAMEINFO info{};
    info.cb = sizeof info;
    if (SUCCEEDED(site->GetWindowContext(&given, &document, &position, &clip, &info))) {
        frame = win32::ComPtr<IOleInPlaceFrame>(given);
        if (document != nullptr) document->Release();
    }
    return frame;
}

class TracedWebView final : public NativeWebView {
public:
    explicit TracedWebView(std::unique_ptr<NativeWebView> real) : real_(std::move(real)) {}
    ~TracedWebView() override {
        real_.reset();
        trace("web view released");
    }
    void focus() override { real_->focus(); }
    bool set_offline(bool on) override { return real_->set_offline(on); }
    bool set_silent(bool on) override { return real_->set_silent(on); }
    bool set_text_size(int level) override { return real_->set_text_size(level); }
    void navigate(std::string_view address) override { real_->navigate(address); }

private:
    std::unique_ptr<NativeWebView> real_;
};

class TracedPlatform final : public testing::ForwardingPlatform {
public:
    TracedPlatform(Platform& real, Modal modal)
        : ForwardingPlatform(real),
          modal_(modal),
          end_modal_ui_(CreateEventW(nullptr, TRUE, FALSE, L"NubekoTestEndModalUi")) {}
    ~TracedPlatform() override { CloseHandle(end_modal_ui_); }

    std::unique_ptr<NativeWindow> create_window(const WindowSettings& settings, Rect outer,
                                                WindowEvents& events) override {
        auto window = ForwardingPlatform::create_window(settings, outer, events);
        if (window) main_window_ = static_cast<win32::TopLevelWindow*>(window.get())->handle();
        return window;
    }
    std::unique_ptr<NativeWebView> create_web_view(NativeChildArea& area, Size size) override {
        auto view = ForwardingPlatform::create_web_view(area, size);
        if (!view) return view;
        view_ = static_cast<win32::WebView*>(view.get());
        return std::make_unique<TracedWebView>(std::move(view));
    }
    std::unique_ptr<NativeCountdown> create_countdown(NativeWindow& owner, std::function<void()> expired) override {
        return ForwardingPlatform::create_countdown(owner, [this, expired = std::move(expired)] {
            tick();
            expired();
        });
    }
    void shutdown_component_system() override {
        ForwardingPlatform::shutdown_component_system();
        trace("component system shut down");
    }
    [[noreturn]] void end_process(int status) override {
        char line[48];
        std::snprintf(line, sizeof line, "fatal stop ends with %d", status);
        trace(line);
        ForwardingPlatform::end_process(status);
    }

private:
    void tick() {
        if (modal_ == Modal::none || ended_) return;
        if (!begun_) {
            begun_ = true;
            begin();
        } else if (WaitForSingleObject(end_modal_ui_, 0) == WAIT_OBJECT_0) {
            end();
        }
    }

    void begin() {
        trace("modal ui begins");
        switch (modal_) {
        case Modal::page_dialog:
            frame_ = frame_of(*view_);
            frame_->EnableModeless(FALSE);
            MessageBoxW(main_window_, L"A page's dialog", L"Nubeko test dialog", MB_OK);
            end();
            break;
        case Modal::unowned_dialog:
            MessageBoxW(nullptr, L"A dialog without owner", L"Nubeko test dialog", MB_OK);
            end();
            break;
        case Modal::keys:
            window_procedure = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(main_window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(tracing_procedure)));
            [[fallthrough]];
        case Modal::modeless:
            frame_ = frame_of(*view_);
            frame_->EnableModeless(FALSE);
            break;
        case Modal::disabled: EnableWindow(main_window_, FALSE); break;
        case Modal::none: break;
        }
    }

    void end() {
        if (frame_) frame_->EnableModeless(TRUE);
        frame_.reset();
        if (modal_ == Modal::disabled) EnableWindow(main_window_, TRUE);
        ended_ = true;
        trace("modal ui ends");
    }

    Modal modal_;
    HANDLE end_modal_ui_;
    HWND main_window_ = nullptr;
    win32::WebView* view_ = nullptr;
    win32::ComPtr<IOleInPlaceFrame> frame_;
    bool begun_ = false;
    bool ended_ = false;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
    win32::Win32Platform real(instance);
    TracedPlatform traced(real, modal_of(command_line));
    return run_program(traced);
}
