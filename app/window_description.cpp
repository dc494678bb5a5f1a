/*
 * Holds the built-in window description, its two handlers, the check a description must pass
 * before a window is built from it, and the window's centring on a display. The created handler
 * runs once: it sets the timer's period and gives the pane the start page. Each tick then makes a
 * caption text from the current date-time, hands it to the window and releases it.
 */
#include "app/window_description.hpp"

#include "app/main_window.hpp"
#include "clock/caption_clock.hpp"
#include "clock/date_time.hpp"
#include "clock/text.hpp"

#ifndef NUBEKO_SITE_HOST
#error "NUBEKO_SITE_HOST names the picture site's host, fixed at build time"
#endif

namespace nubeko {

const std::string_view start_page_address = "http://" NUBEKO_SITE_HOST "/images/nubeko/index.html";

namespace {

// The handlers bound below: the program's own logic.

// The created event: starts the clock, then gives the pane the start page.
void created_handler(MainWindow& window) {
    window.clock_timer().set_period(1000);
    window.browser_pane().set_address(start_page_address.data());
}

// Each tick of the clock timer: the caption for the current local date-time.
void tick_handler(MainWindow& window) {
    Text caption = caption_text(window.texts(), current_date_time(window.platform()));
    // set_caption assigns the text into the window's own string, so the text can be released right
    // after.
    window.set_caption(caption.view());
    release_text(caption);
}

// The units are listed timer first, but the main window builds them in reverse, so the pane is
// made first.
const WindowDescription description{
    .window = {.outer_size = {788, 716}, .title = "", .icon = "DEFAULT_ICON"},
    .escape_closes = true,
    .units = {{
        {UnitKind::clock_timer, {664, 104, 32, 24}, false, true, false, 0},
        {UnitKind::browser_pane, {-8, 0, 792, 688}, true, true, true, 0},
    }},
    .timer_period = 0,
    .pane = {.text_size = 2, .offline = false, .silent = false, .address = start_page_address},
    .bindings = {{
        {EventSource::main_window, Event::created, created_handler},
        {EventSource::clock_timer, Event::tick, tick_handler},
    }},
};

}  // namespace

const WindowDescription& built_in_window_description() { return description; }

bool readable(const WindowDescription& d) {
    int timers = 0;
    int panes = 0;
    int tab_stops = 0;
    for (const UnitDescription& unit : d.units) {
        if (unit.place.width <= 0 || unit.place.height <= 0) return false;
        if (unit.tab_stop) ++tab_stops;
        if (unit.kind == UnitKind::clock_timer) {
            ++timers;
            if (unit.visible || unit.tab_stop) return false;  // a timer shows nothing, takes no input
        } else {
            ++panes;
            if (unit.tab_stop && !(unit.visible && unit.enabled)) return false;
        }
    }
    // Exactly one timer and one pane are allowed, so a second pane, or none at all, fails here.
    if (timers != 1 || panes != 1 || tab_stops > 1) return false;
    for (const EventBinding& binding : d.bindings)
        if (binding.handler == nullptr) return false;
    return d.window.outer_size.width > 0 && d.window.outer_size.height > 0;
}

// With a 1920x1080 display at the origin and the 788x716 window, x = (1920-788)/2 = 566 and y =
// (1080-716)/2 = 182.
Rect placement(Rect display, Size outer) {
    return {display.x + (display.width - outer.width) / 2, display.y + (display.height - outer.height) / 2, outer.width,
            outer.height};
}

}  // namespace nubeko
