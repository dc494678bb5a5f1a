// The program's page for a failed load: the engine's error sorted by kind, the rules' page shown in the view.
#include "platform/gtk/keeper/unreachable_page.hpp"

namespace nubeko::gtk {

LoadFailure load_failure_kind(const GError* error) {
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED: return LoadFailure::refused;
        case G_IO_ERROR_HOST_NOT_FOUND: return LoadFailure::host_not_found;
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE: return LoadFailure::unreachable;
        case G_IO_ERROR_TIMED_OUT: return LoadFailure::timed_out;
        case G_IO_ERROR_CONNECTION_CLOSED:  // also the code of a reset
        case G_IO_ERROR_NOT_CONNECTED: return LoadFailure::reset;
        case G_IO_ERROR_CANCELLED: return LoadFailure::cancelled;
        default: return LoadFailure::other;
        }
    }
    if (error->domain == G_RESOLVER_ERROR) return LoadFailure::host_not_found;
    if (error->domain == G_TLS_ERROR) return LoadFailure::tls;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return LoadFailure::cancelled;
    if (error->domain == WEBKIT_POLICY_ERROR) return LoadFailure::policy;
    if (error->domain == WEBKIT_PLUGIN_ERROR) return LoadFailure::plugin;
    return LoadFailure::other;
}

void show_load_failure(WebKitWebView* view, WebKitLoadEvent event, const char* address, const GError* error,
                       bool notice_shown) {
    if (address == nullptr) return;
    const auto page = load_failure_page(
        {load_failure_kind(error), address, error->message, event == WEBKIT_LOAD_COMMITTED, notice_shown});
    if (!page) return;
    g_printerr("nubeko: 无法连接到图库：%.*s\n", static_cast<int>(page->reason.size()), page->reason.data());
    // Under the failed address, also as its base: reloading the page loads it.
    webkit_web_view_load_alternate_html(view, page->html.c_str(), address, address);
}

}  // namespace nubeko::gtk
