// The program on GTK whose web engine loses the start-up navigations: as the
// first one starts, the engine ends the page process without reporting a
// crash (as its network process does when it refuses a page process), so
// neither navigation is committed, fails or goes on loading.
#include <webkit2/webkit2.h>

#include "platform/gtk/engine/standard_streams.hpp"
#include "platform/gtk/platform.hpp"
#include "platform/gtk/window/child_area.hpp"
#include "platform/platform.hpp"
#include "tests/programs/forwarding_platform.hpp"

namespace {

void end_page_process_once(WebKitWebView* view, WebKitLoadEvent event, gpointer ended) {
    if (event != WEBKIT_LOAD_STARTED || *static_cast<bool*>(ended)) return;
    *static_cast<bool*>(ended) = true;
    webkit_web_view_terminate_web_process(view);
}

class LosesNavigation final : public nubeko::testing::ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;
    std::unique_ptr<nubeko::NativeWebView> create_web_view(nubeko::NativeChildArea& area, nubeko::Size size) override {
        auto view = ForwardingPlatform::create_web_view(area, size);
        GList* children =
            gtk_container_get_children(GTK_CONTAINER(dynamic_cast<nubeko::gtk::ChildArea&>(area).widget()));
        for (GList* child = children; child != nullptr; child = child->next)
            if (WEBKIT_IS_WEB_VIEW(child->data))
                g_signal_connect(child->data, "load-changed", G_CALLBACK(end_page_process_once), &ended_);
        g_list_free(children);
        return view;
    }

private:
    bool ended_ = false;
};

}  // namespace

int main() {
    nubeko::gtk::fill_standard_streams();
    nubeko::gtk::GtkPlatform real;
    LosesNavigation platform(real);
    return nubeko::run_program(platform);
}
