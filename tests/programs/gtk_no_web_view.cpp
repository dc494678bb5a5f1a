// The program on GTK whose web view can never be made: the window cannot be
// built, so start-up takes the fatal-error stop.
#include "platform/gtk/engine/standard_streams.hpp"
#include "platform/gtk/platform.hpp"
#include "platform/platform.hpp"
#include "tests/programs/forwarding_platform.hpp"

namespace {

class NoWebView final : public nubeko::testing::ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;
    std::unique_ptr<nubeko::NativeWebView> create_web_view(nubeko::NativeChildArea&, nubeko::Size) override {
        return nullptr;
    }
};

}  // namespace

int main() {
    nubeko::gtk::fill_standard_streams();
    nubeko::gtk::GtkPlatform real;
    NoWebView platform(real);
    return nubeko::run_program(platform);
}
