// The unreachable page: the program's own page for a page that cannot be loaded.
// Left to itself, the engine shows one line of its own, in English, and no way on.
#pragma once

#include <webkit2/webkit2.h>

#include "browser/load_failure_rules.hpp"

namespace nubeko::gtk {

// The kind of a failed load, from the engine's error.
LoadFailure load_failure_kind(const GError* error);

// For the view's load-failed signal, whose handler then returns TRUE: shows
// the program's page in the view where the rules say so, under the failed
// address, which its button loads again. The engine's own page never shows.
void show_load_failure(WebKitWebView* view, WebKitLoadEvent event, const char* address, const GError* error,
                       bool notice_shown);

}  // namespace nubeko::gtk
