// A window manager for the tests that puts a frame around every top-level
// window at once but tells its size (_NET_FRAME_EXTENTS) only some time after
// the window was mapped. It answers _NET_REQUEST_FRAME_EXTENTS, as late, only
// when told to (like a window manager still starting up); else never.
//
// Usage: late-frame-wm LEFT RIGHT TOP BOTTOM DELAY_MS [answers]
// It owns WM_S0 once it manages the screen. Frames follow their windows'
// size; a window's requested place is its frame's top-left corner.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

// Frame border widths in pixels, read from the first four arguments. Each frame is its client's
// size plus these, and they are published in this field order as _NET_FRAME_EXTENTS.
struct Extents {
    long left, right, top, bottom;
};

// One framed client. width and height are the client's own size, set by manage and by later
// ConfigureRequests. publish_at stays zero until the client's first MapNotify, and zero means the
// delay has not started yet.
struct Managed {
    Window frame = None;
    int width = 0;
    int height = 0;
    bool published = false;
    Clock::time_point publish_at{};
};

Display* x = nullptr;
Extents extents{};
std::chrono::milliseconds delay{};
// Clients by window: a window is in it from manage until forget.
std::map<Window, Managed> managed;
std::map<Window, Clock::time_point> asked;  // windows that asked for their frame, and when to answer
// Set by the "answers" argument. It both advertises _NET_REQUEST_FRAME_EXTENTS and lets
// ClientMessage fill asked.
bool answers = false;
bool other_wm = false;

// BadAccess on ChangeWindowAttributes is what selecting SubstructureRedirect on the root gives
// when another client already holds it. main reads other_wm only once, after XSync, so later
// errors of any kind are just swallowed.
int on_error(Display*, XErrorEvent* error) {
    if (error->request_code == 2 /* ChangeWindowAttributes */ && error->error_code == BadAccess) other_wm = true;
    return 0;  // windows may go away at any time
}

// Interns the name, creating the atom if it is new; each call is a round trip to the server.
Atom atom(const char* name) { return XInternAtom(x, name, False); }

// Keeps the frame at client size plus extents, with the client at the frame's inner corner. With
// extents 4 4 24 4, a 400×300 client gets a 408×332 frame and sits at (4, 24) in it.
void resize_frame(Window client, const Managed& m) {
    XResizeWindow(x, m.frame, static_cast<unsigned>(m.width + extents.left + extents.right),
                  static_cast<unsigned>(m.height + extents.top + extents.bottom));
    XMoveResizeWindow(x, client, static_cast<int>(extents.left), static_cast<int>(extents.top),
                      static_cast<unsigned>(m.width), static_cast<unsigned>(m.height));
}

// What a client learns of its place when its frame moves (ICCCM 4.1.5).
void tell_place(Window client, const Managed& m) {
    // frame.x and frame.y are relative to the frame's parent, the root, so adding left and top
    // gives the client's place on the screen. If the frame can no longer be read, nothing is sent.
    XWindowAttributes frame{};
    if (XGetWindowAttributes(x, m.frame, &frame) == 0) return;
    XEvent event{};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.event = client;
    event.xconfigure.window = client;
    event.xconfigure.x = frame.x + static_cast<int>(extents.left);
    event.xconfigure.y = frame.y + static_cast<int>(extents.top);
    event.xconfigure.width = m.width;
    event.xconfigure.height = m.height;
    XSendEvent(x, client, False, StructureNotifyMask, &event);
}

// Frames a client that asked to be mapped. The frame takes the client's requested x and y, so that
// place becomes the frame's top-left corner.
void manage(Window client) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(x, client, &a) == 0) return;
    Managed m;
    m.width = a.width;
    m.height = a.height;
    m.frame = XCreateSimpleWindow(x, DefaultRootWindow(x), a.x, a.y,
                                  static_cast<unsigned>(a.width + extents.left + extents.right),
                                  static_cast<unsigned>(a.height + extents.top + extents.bottom), 0, 0, 0x406080);
    // SubstructureRedirect on the frame routes the client's later ConfigureRequests to configure.
    // StructureNotify on the client brings its MapNotify, UnmapNotify and DestroyNotify.
    XSelectInput(x, m.frame, SubstructureRedirectMask | SubstructureNotifyMask);
    XSelectInput(x, client, StructureNotifyMask);
    // In the save set, the client goes back to the root should this connection close.
    XAddToSaveSet(x, client);
    XReparentWindow(x, client, m.frame, static_cast<int>(extents.left), static_cast<int>(extents.top));
    long state[2] = {NormalState, None};
    XChangeProperty(x, client, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(state), 2);
    XMapWindow(x, client);
    XMapWindow(x, m.frame);
    // publish_at is left zero here; the delay starts at the client's MapNotify in main.
    XSetInputFocus(x, client, RevertToPointerRoot, CurrentTime);
    managed[client] = m;
}

// A window that is not managed gets its request applied as asked, for just the fields in
// value_mask. For a managed one, the size goes to both client and frame and the place goes to the
// frame; border width and stacking are left out.
void configure(const XConfigureRequestEvent& request) {
    auto found = managed.find(request.window);
    if (found == managed.end()) {
        XWindowChanges changes{request.x,     request.y,     request.width, request.height, request.border_width,
                               request.above, request.detail};
        XConfigureWindow(x, request.window, static_cast<unsigned>(request.value_mask), &changes);
        return;
    }
    Managed& m = found->second;
    if (request.value_mask & CWWidth) m.width = request.width;
    if (request.value_mask & CWHeight) m.height = request.height;
    resize_frame(request.window, m);
    // An axis the request leaves out keeps the frame's current coordinate.
    if (request.value_mask & (CWX | CWY)) {
        XWindowAttributes frame{};
        XGetWindowAttributes(x, m.frame, &frame);
        XMoveWindow(x, m.frame, (request.value_mask & CWX) ? request.x : frame.x,
                    (request.value_mask & CWY) ? request.y : frame.y);
    }
    // The client is told its place after every request, even one that changed nothing.
    tell_place(request.window, m);
}

// Called for unmaps and destroys alike, so possibly more than once per client. After the first
// call the entry is gone, and later calls do nothing.
void forget(Window client) {
    auto found = managed.find(client);
    if (found == managed.end()) return;
    XDestroyWindow(x, found->second.frame);
    managed.erase(found);
}

void publish(Window client) {
    long value[4] = {extents.left, extents.right, extents.top, extents.bottom};
    XChangeProperty(x, client, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(value), 4);
}

// Map-timed extents go out once per client, guarded by the published flag. Answers to requests go
// out once per request and leave asked. A client may get both. The flush sends them before main
// polls again.
void publish_due() {
    const auto now = Clock::now();
    for (auto& [client, m] : managed) {
        if (m.published || m.publish_at == Clock::time_point{} || now < m.publish_at) continue;
        publish(client);
        m.published = true;
    }
    std::erase_if(asked, [&](const auto& a) {
        if (now < a.second) return false;
        publish(a.first);
        return true;
    });
    XFlush(x);
}

// Milliseconds for poll until the earliest pending publish; -1 means wait with no limit when none
// is pending. The +1 rounds up, since duration_cast truncates: 249.6 ms left becomes 249, then
// 250, so poll does not wake just before the deadline. A publish already due gives 0.
int next_timeout_ms() {
    int timeout = -1;
    const auto now = Clock::now();
    auto earliest = [&](Clock::time_point at) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count();
        const int ms = left < 0 ? 0 : static_cast<int>(left) + 1;
        if (timeout < 0 || ms < timeout) timeout = ms;
    };
    for (const auto& [client, m] : managed)
        if (!m.published && m.publish_at != Clock::time_point{}) earliest(m.publish_at);
    for (const auto& [client, at] : asked) earliest(at);
    return timeout;
}

// Owns WM_S0, so that whoever waits for a window manager knows it is ready.
void announce() {
    // The check window is 1×1 at (-1, -1) and is never mapped.
    Window root = DefaultRootWindow(x);
    Window check = XCreateSimpleWindow(x, root, -1, -1, 1, 1, 0, 0, 0);
    Atom supported[] = {atom("_NET_FRAME_EXTENTS"), atom("_NET_REQUEST_FRAME_EXTENTS")};
    // The count takes a prefix of supported, so _NET_FRAME_EXTENTS must stay first.
    XChangeProperty(x, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), answers ? 2 : 1);
    if (answers) {  // what tells clients that the hints above are this window manager's
        for (Window w : {root, check})
            XChangeProperty(x, w, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&check), 1);
    }
    XSetSelectionOwner(x, atom("WM_S0"), check, CurrentTime);
    XFlush(x);
}

}  // namespace

int main(int argc, char** argv) {
    // Five numbers are needed; a sixth argument is accepted only as "answers". atol does not check
    // them, so text that is no number counts as 0.
    if (argc != 6 && !(argc == 7 && std::string_view(argv[6]) == "answers")) {
        std::fprintf(stderr, "usage: %s LEFT RIGHT TOP BOTTOM DELAY_MS [answers]\n", argv[0]);
        return 2;
    }
    answers = argc == 7;
    extents = {std::atol(argv[1]), std::atol(argv[2]), std::atol(argv[3]), std::atol(argv[4])};
    delay = std::chrono::milliseconds(std::atol(argv[5]));
    x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        std::fprintf(stderr, "late-frame-wm: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(on_error);
    // XSync makes the server answer the selection before other_wm is read, so on_error has already
    // run if the selection failed.
    XSelectInput(x, DefaultRootWindow(x), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(x, False);
    if (other_wm) {
        std::fprintf(stderr, "late-frame-wm: another window manager runs\n");
        return 1;
    }
    announce();

    pollfd fd{ConnectionNumber(x), POLLIN, 0};
    for (;;) {
        // XPending counts events already queued and flushes output, so the process sleeps in poll
        // only when nothing is waiting. Every wake, whether by event or deadline, is followed by
        // publish_due.
        if (XPending(x) == 0) {
            poll(&fd, 1, next_timeout_ms());
            publish_due();
            continue;
        }
        XEvent event;
        XNextEvent(x, &event);
        switch (event.type) {
        case MapRequest:
            if (managed.count(event.xmaprequest.window) == 0) manage(event.xmaprequest.window);
            break;
        // Only the first map starts the delay; later maps of the same client leave publish_at as
        // it is.
        case MapNotify:
            if (auto found = managed.find(event.xmap.window);
                found != managed.end() && found->second.publish_at == Clock::time_point{})
                found->second.publish_at = Clock::now() + delay;
            break;
        case ConfigureRequest: configure(event.xconfigurerequest); break;
        case ClientMessage:
            // emplace keeps the first time for a window that asks again before it is answered.
            if (answers && event.xclient.message_type == atom("_NET_REQUEST_FRAME_EXTENTS"))
                asked.emplace(event.xclient.window, Clock::now() + delay);
            break;
        case UnmapNotify:
            // Unmaps reported through the root concern the root's own children, frames among them,
            // and are skipped. A client's own unmap arrives through its StructureNotify or through
            // its frame.
            if (event.xunmap.event != DefaultRootWindow(x)) forget(event.xunmap.window);
            break;
        case DestroyNotify: forget(event.xdestroywindow.window); break;
        default: break;
        }
        XFlush(x);
    }
}
