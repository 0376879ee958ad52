/*
 * Wraps one Xlib connection through which a test creates windows, writes their properties and
 * collects their input as text. Calls that change a window or a property end with a round trip, so
 * another client finds the change as soon as they return. Input events wait in Xlib's queue until
 * waitForEvents() turns them into strings. Apart from the constructor and destructor, the
 * functions here use display_ unchecked, so a test must check isOpen() first.
 */
#include "X11TestDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <poll.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

X11TestDisplay::X11TestDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        ADD_FAILURE() << "DISPLAY is not set: this test needs an X server. Run it through the project's test "
                         "command, or start one (Xvfb :57 -screen 0 1280x1024x24 -nolisten tcp &) and set "
                         "DISPLAY=:57.";
        return;
    }
    // An X server resets when its last client leaves and refuses connections
    // meanwhile: keep one connection for the whole run, and allow a server
    // that is still starting or resetting a moment to accept.
    static Display* const keepServerUp = [] {
        // Runs once per process. If the ten seconds pass without a connection, the null result is
        // kept too, and later objects fail at once instead of waiting again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Display* d = XOpenDisplay(nullptr);
        while (!d && std::chrono::steady_clock::now() < deadline) {
            // poll() ignores a negative descriptor, so this is just a 50 ms pause between
            // attempts.
            pollfd none{-1, 0, 0};
            poll(&none, 1, 50);
            d = XOpenDisplay(nullptr);
        }
        return d;
    }();
    display_ = keepServerUp ? XOpenDisplay(nullptr) : nullptr;
    if (!display_)
        ADD_FAILURE() << "cannot open X display " << name;
}

X11TestDisplay::~X11TestDisplay()
{
    if (!display_)
        return;
    // destroyWindow() takes its window out of this list, so no id is destroyed twice, which would
    // raise a BadWindow error.
    for (Window w : windows_)
        XDestroyWindow(display_, w);
    XCloseDisplay(display_);
}

Window X11TestDisplay::root() const
{
    return DefaultRootWindow(display_);
}

unsigned long X11TestDisplay::atom(const char* name)
{
    return XInternAtom(display_, name, False);
}

void X11TestDisplay::sync()
{
    XSync(display_, False);
}

Window X11TestDisplay::createWindow(int x, int y, int width, int height, bool map, bool focus)
{
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    // StructureNotifyMask is what makes the server send the MapNotify awaited below; without it
    // the loop would never end.
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    const Window w = XCreateWindow(display_, root(), x, y, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWEventMask, &attributes);
    windows_.push_back(w);
    if (map) {
        XMapRaised(display_, w);
        XEvent event;
        // Mapping is asynchronous, and setting the focus to a window that is not yet viewable is a
        // BadMatch error. XWindowEvent takes only this window's structure events, so queued input
        // stays for waitForEvents().
        do {
            XWindowEvent(display_, w, StructureNotifyMask, &event);
        } while (event.type != MapNotify);
        if (focus)
            XSetInputFocus(display_, w, RevertToPointerRoot, CurrentTime);
    }
    sync();
    return w;
}

void X11TestDisplay::destroyWindow(Window window)
{
    XDestroyWindow(display_, window);
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (*it == window) {
            windows_.erase(it);
            break;
        }
    }
    sync();
}

void X11TestDisplay::setUtf8Property(Window window, const char* name, const std::string& value)
{
    XChangeProperty(display_, window, atom(name), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    sync();
}

void X11TestDisplay::setLatin1Property(Window window, const char* name, const std::string& value)
{
    // The length is passed explicitly, so zero bytes inside the value are kept, as WM_CLASS needs:
    // "xterm\0XTerm\0" is stored as 12 bytes.
    XChangeProperty(display_, window, atom(name), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    sync();
}

void X11TestDisplay::setCardinal(Window window, const char* name, unsigned long value)
{
    // For format 32 Xlib reads an array of C longs, even where a long has 64 bits, so the value
    // must be an unsigned long and not a 32-bit integer.
    XChangeProperty(display_, window, atom(name), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    sync();
}

void X11TestDisplay::setWindows(Window window, const char* name, const std::vector<Window>& values)
{
    std::vector<unsigned long> longs(values.begin(), values.end());
    XChangeProperty(display_, window, atom(name), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(longs.data()), static_cast<int>(longs.size()));
    sync();
}

void X11TestDisplay::setAtoms(Window window, const char* name, const std::vector<const char*>& atomNames)
{
    std::vector<unsigned long> atoms;
    for (const char* n : atomNames)
        atoms.push_back(atom(n));
    XChangeProperty(display_, window, atom(name), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    sync();
}

void X11TestDisplay::deleteProperty(Window window, const char* name)
{
    XDeleteProperty(display_, window, atom(name));
    sync();
}

std::vector<std::string> X11TestDisplay::waitForEvents(std::size_t count, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (received_.size() < count) {
        // Xlib may already have read events from the socket into its queue, where poll() cannot
        // see them, so the queue is checked first. The deadline counts only once the queue is
        // empty; less than a millisecond left rounds to 0 and ends the wait.
        if (!XPending(display_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
            continue;
        }
        XEvent event;
        XNextEvent(display_, &event);
        switch (event.type) {
        case MappingNotify:
            // Xlib caches the keyboard mapping; without the refresh, later keycodes would be
            // translated with the old layout.
            XRefreshKeyboardMapping(&event.xmapping);
            break;
        case KeyPress:
        case KeyRelease: {
            // Group 0, level 0 ignores modifiers: Shift with the A key is recorded as "a". With
            // typed_ set, XLookupString replaces the keysym, giving "A"; its text is not used.
            KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
            if (typed_) {
                char text[32];
                XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
            }
            const char* symName = XKeysymToString(sym);
            received_.push_back(std::string(event.type == KeyPress ? "press " : "release ")
                                + (symName ? symName : "?")
                                + (keycodes_ ? "@" + std::to_string(event.xkey.keycode) : std::string()));
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            received_.push_back("button " + std::to_string(event.xbutton.button)
                                + (event.type == ButtonPress ? " down at " : " up at ")
                                + std::to_string(event.xbutton.x_root) + "," + std::to_string(event.xbutton.y_root));
            break;
        default:
            break;
        }
    }
    // Each event adds at most one string, so the result never exceeds count; further events stay
    // in Xlib's queue for the next call. After a timeout it is shorter. The swap leaves received_
    // empty.
    std::vector<std::string> out;
    out.swap(received_);
    return out;
}

unsigned X11TestDisplay::modifierState()
{
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state.mods;
}
