/*
 * Injects keys, buttons, wheel steps and pointer moves into an X server through XTEST, and reads
 * back the pointer position and the primary monitor's size. A key press goes from key index to
 * keysym, then through a cached keymap to a keycode and its modifiers; a keysym the keymap lacks
 * is bound to an unused keycode, a spare, which is later rebound or cleared. held_ keeps the
 * keycode that each pressed index went down on, so the release matches it even if the layout
 * changed in between. Pointer coordinates count from the primary monitor's top left corner, not
 * from the root window's.
 */
#include "bridge/platform/XTestBackend.h"

#include "bridge/BridgeLog.h"
#include "bridge/platform/X11ErrorHandler.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

// The X keysym of every program key index; 0 where the key has none.
const KeySym kKeysyms[kKeyIndexCount] = {
    0,
    XK_a, XK_b, XK_c, XK_d, XK_e, XK_f, XK_g, XK_h, XK_i, XK_j, XK_k, XK_l, XK_m,
    XK_n, XK_o, XK_p, XK_q, XK_r, XK_s, XK_t, XK_u, XK_v, XK_w, XK_x, XK_y, XK_z,
    XK_1, XK_2, XK_3, XK_4, XK_5, XK_6, XK_7, XK_8, XK_9, XK_0,
    XK_F1, XK_F2, XK_F3, XK_F4, XK_F5, XK_F6, XK_F7, XK_F8, XK_F9, XK_F10,
    XK_F11, XK_F12, XK_F13, XK_F14, XK_F15, XK_F16, XK_F17, XK_F18, XK_F19, XK_F20,
    XK_Left, XK_Right, XK_Up, XK_Down,
    XK_Home, XK_End, XK_Prior, XK_Next,
    XK_BackSpace, XK_Delete, XK_space, XK_Tab, XK_Return,
    XK_grave, XK_minus, XK_equal, XK_bracketleft, XK_bracketright, XK_backslash,
    XK_semicolon, XK_apostrophe, XK_comma, XK_period, XK_slash,
    // Both alt indexes share one key, as their virtual-key codes do.
    XK_Shift_L, XK_Shift_R, XK_Alt_L, XK_Alt_L, XK_Control_L, XK_Control_R,
    0, 0, XK_Super_L, XK_Super_R, 0,
    XK_Caps_Lock,
    XF86XK_AudioRaiseVolume, XF86XK_AudioLowerVolume, XF86XK_AudioMute, XF86XK_AudioNext,
    XF86XK_AudioPrev, XF86XK_AudioStop, XF86XK_AudioPlay,
    XK_Escape,
};

// X counts the middle button as 2 and the right one as 3. The result 0 stands for an unknown
// button, for which button() sends nothing.
unsigned xButtonOf(int button)
{
    switch (button) {
    case MouseButtonLeft:
        return 1;
    case MouseButtonRight:
        return 3;
    case MouseButtonMiddle:
        return 2;
    default:
        return 0;
    }
}

} // namespace

XTestBackend::XTestBackend(const std::string& displayName)
{
    installNonFatalX11ErrorHandler();
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) {
        const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
        qCWarning(vezBridge) << "input injection disabled: cannot open X display"
                             << (name ? name : "(DISPLAY not set)");
        return;
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        qCWarning(vezBridge) << "input injection disabled: the X server lacks the XTEST extension";
        XCloseDisplay(display);
        return;
    }
    // Xlib would end the process when the server goes away.
    XSetIOErrorExitHandler(display, &XTestBackend::onConnectionLost, this);
    int opcode = 0;
    int xkbError = 0;
    int xkbMajor = XkbMajorVersion;
    int xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &xkbEventBase_, &xkbError, &xkbMajor, &xkbMinor)) {
        // Layout changes and group switches make the keymap stale.
        XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                        XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    } else {
        // With -1, refreshKeymap() skips its test for XKB events, and key() may fall back on
        // Xlib's core lookup.
        xkbEventBase_ = -1;
        qCWarning(vezBridge) << "the X server lacks XKB: keys are sent without their layout's modifiers";
    }
    // Reached only with a working XTEST extension. The destructor takes a null display_ to mean
    // that there is nothing to unbind or close.
    display_ = display;
}

XTestBackend::~XTestBackend()
{
    if (!display_)
        return;
    // Spares are changes to the server's own keyboard mapping and would outlast this connection,
    // so they are undone while it still works.
    if (!lost_)
        unbindSpares();
    XCloseDisplay(display_);
}

// Xlib may call this from inside a request, so it only sets lost_, which refreshKeymap(),
// unbindSpares() and key() test again after their round trips. The warning is logged once.
void XTestBackend::onConnectionLost(Display*, void* self)
{
    auto* backend = static_cast<XTestBackend*>(self);
    if (!backend->lost_)
        qCWarning(vezBridge) << "input injection disabled: the connection to the X server was lost";
    backend->lost_ = true;
}

unsigned long XTestBackend::keysymOf(int keyIndex)
{
    return isValidKeyIndex(keyIndex) ? kKeysyms[keyIndex] : 0;
}

void XTestBackend::refreshKeymap()
{
    // A round trip, so that notices of changes made before this key are in.
    XSync(display_, False);
    while (!lost_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Binding a spare changes the server's mapping too, so its notice also arrives here and a
        // later refresh reloads the keymap.
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            keymapStale_ = true;
        } else if (xkbEventBase_ >= 0 && event.type == xkbEventBase_) {
            keymapStale_ = true;
        }
    }
    if (!keymapStale_ || lost_)
        return;
    keymapStale_ = false;
    keymap_.load(display_);
    // Must follow the load: spares are judged by what the new keymap carries on their keycodes.
    dropReplacedSpares();
}

void XTestBackend::dropReplacedSpares()
{
    // A new keymap (setxkbmap) replaces every binding of ours; the keycode
    // may even be one of its real keys now, which must never be unbound.
    // The server gives a bound letter its capital as a second level.
    auto lower = [](unsigned long keysym) {
        KeySym low = 0;
        KeySym up = 0;
        XConvertCase(keysym, &low, &up);
        return low;
    };
    // A spare survives only if its keycode carries something and all of it equals our keysym apart
    // from case. One bound to eacute that now carries eacute and Eacute stays; one that carries
    // nothing, or a and q, goes.
    auto replaced = [&](const Spare& spare) {
        const std::vector<unsigned long> carried = keymap_.keysymsOf(spare.keycode);
        return carried.empty() || std::any_of(carried.begin(), carried.end(), [&](unsigned long keysym) {
                   return lower(keysym) != lower(spare.keysym);
               });
    };
    // Only our record is dropped; the server's mapping is left as the new keymap set it.
    spares_.erase(std::remove_if(spares_.begin(), spares_.end(), replaced), spares_.end());
}

std::vector<unsigned> XTestBackend::spareKeycodes() const
{
    std::vector<unsigned> keycodes;
    for (const Spare& spare : spares_)
        keycodes.push_back(spare.keycode);
    return keycodes;
}

// Does nothing for a keycode that is not a spare. The time starts the grace period during which
// the binding must stay: a client looks the keysym up after the event reaches it, and would find
// the new symbol if the keycode were rebound too early.
void XTestBackend::touchSpare(unsigned keycode)
{
    for (Spare& spare : spares_) {
        if (spare.keycode == keycode)
            spare.lastUse = std::chrono::steady_clock::now();
    }
}

// Returns a keycode that carries the keysym, reusing an existing binding if there is one, or 0
// when no slot can be had. It may block, since a rebound slot first waits out its grace period.
unsigned XTestBackend::bindSpare(unsigned long keysym)
{
    for (const Spare& spare : spares_) {
        if (spare.keysym == keysym)
            return spare.keycode;
    }
    // Rebinding a keycode that is still down would make its release read as a different key.
    auto isHeld = [this](unsigned keycode) {
        return std::any_of(held_.begin(), held_.end(), [keycode](const auto& h) { return h.second == keycode; });
    };
    Spare* slot = nullptr;
    if (spares_.size() < kMaxSpareKeycodes) {
        for (unsigned keycode : keymap_.unusedKeycodes()) {
            const bool taken = std::any_of(spares_.begin(), spares_.end(),
                                           [keycode](const Spare& s) { return s.keycode == keycode; });
            if (!taken) {
                // The empty last use is the clock's zero time, so a fresh slot normally passes the
                // wait below without sleeping.
                spares_.push_back(Spare{keycode, 0, {}});
                slot = &spares_.back();
                break;
            }
        }
    }
    // All in use (or no unused keycode left): rebind the least recently used
    // binding whose key is not held down, once its last key has surely been
    // read.
    if (!slot) {
        // With last uses at 5, 2 and 9 seconds and the second key held down, the slot at 5 is
        // chosen.
        for (Spare& candidate : spares_) {
            if (!isHeld(candidate.keycode) && (!slot || candidate.lastUse < slot->lastUse))
                slot = &candidate;
        }
    }
    // Either every spare is held down, or there are no spares and the keymap has no unused
    // keycode.
    if (!slot)
        return 0;
    std::this_thread::sleep_until(slot->lastUse + kSpareGrace);
    KeySym symbols[1] = {keysym};
    XChangeKeyboardMapping(display_, static_cast<int>(slot->keycode), 1, symbols, 1);
    // The round trip makes sure the server has carried out the change before the caller sends the
    // key.
    XSync(display_, False);
    slot->keysym = keysym;
    return slot->keycode;
}

void XTestBackend::unbindSpares()
{
    // Drops the spares whose keycodes a new layout has taken over; clearing those below would
    // unbind real keys.
    refreshKeymap();
    if (lost_)
        return;
    // The latest use of any spare sets the wait, so a single sleep covers them all.
    auto last = std::chrono::steady_clock::time_point{};
    for (const Spare& spare : spares_)
        last = std::max(last, spare.lastUse);
    std::this_thread::sleep_until(last + kSpareGrace);
    KeySym none[1] = {NoSymbol};
    for (const Spare& spare : spares_)
        XChangeKeyboardMapping(display_, static_cast<int>(spare.keycode), 1, none, 1);
    spares_.clear();
    XSync(display_, False);
}

// A recorded release goes straight to its keycode without a refresh. A press refreshes the keymap,
// finds or binds a keycode, wraps it in the modifiers it lacks and records it. Invalid indexes and
// those without a keysym are ignored.
void XTestBackend::key(int keyIndex, bool down)
{
    if (!isOpen() || !isValidKeyIndex(keyIndex) || kKeysyms[keyIndex] == 0)
        return;
    const KeySym keysym = kKeysyms[keyIndex];
    if (!down) {
        unsigned keycode = 0;
        const auto held = held_.find(keyIndex);
        if (held != held_.end()) {
            keycode = held->second;
            held_.erase(held);
        } else {
            // A release with no recorded press is still sent, to the keycode that the current
            // keymap gives, and dropped if there is none.
            refreshKeymap();
            keycode = keymap_.find(keysym).keycode;
        }
        if (keycode == 0 || lost_)
            return;
        XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
        XFlush(display_);
        // The release counts as a use as well, since its receiver needs the old binding just as
        // the press did.
        touchSpare(keycode);
        return;
    }

    refreshKeymap();
    if (lost_)
        return;
    // The layout's own key before any spare that carries the keysym too.
    XkbKeymap::Place place = keymap_.find(keysym, spareKeycodes());
    // This lookup gives a keycode but not the modifiers its level needs, so it serves only where
    // XKB is missing. It comes before a spare is spent.
    if (place.keycode == 0 && xkbEventBase_ < 0)
        place.keycode = XKeysymToKeycode(display_, keysym);
    // A spare carries the keysym on its first level, so it needs no modifiers.
    if (place.keycode == 0)
        place = XkbKeymap::Place{bindSpare(keysym), 0};
    if (place.keycode == 0) {
        // One warning for each key index, however often the key is tried.
        if (!reportedMissing_.test(static_cast<std::size_t>(keyIndex))) {
            reportedMissing_.set(static_cast<std::size_t>(keyIndex));
            qCWarning(vezBridge) << "key" << keyIndex << "(" << XKeysymToString(keysym)
                                 << ") has no key in the X keymap and no spare keycode is free; not sent";
        }
        return;
    }

    // The level's modifiers that are not in effect already go down around the
    // key, and up right after it: the user's own modifiers stay as they were.
    XkbStateRec state{};
    if (place.modifiers != 0)
        XkbGetState(display_, XkbUseCoreKbd, &state);
    // The state's mods include latched and locked modifiers, not just held ones. If the level
    // needs Shift and Mod5 (0x01 | 0x80 = 0x81) and Shift is in effect (0x01), 0x80 is left and
    // only the key for bit 7 is pressed.
    const unsigned missing = place.modifiers & ~static_cast<unsigned>(state.mods);
    std::vector<unsigned> pressed;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(missing & (1u << bit)))
            continue;
        const unsigned modifierKey = keymap_.modifierKeycode(bit);
        // No key produces this modifier. The key is sent all the same, and may then give another
        // level's symbol.
        if (modifierKey == 0)
            continue;
        XTestFakeKeyEvent(display_, modifierKey, True, CurrentTime);
        pressed.push_back(modifierKey);
    }
    XTestFakeKeyEvent(display_, place.keycode, True, CurrentTime);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
        XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    // Besides serving the release, this entry keeps bindSpare() from rebinding the keycode while
    // the key is down.
    held_[keyIndex] = place.keycode;
    XFlush(display_);
    touchSpare(place.keycode);
}

void XTestBackend::button(int button, bool down)
{
    const unsigned xButton = xButtonOf(button);
    if (!isOpen() || xButton == 0)
        return;
    XTestFakeButtonEvent(display_, xButton, down ? True : False, CurrentTime);
    XFlush(display_);
}

void XTestBackend::moveRelative(int dx, int dy)
{
    if (!isOpen())
        return;
    XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
    XFlush(display_);
}

void XTestBackend::moveAbsolute(float x, float y)
{
    // std::clamp() lets NaN through, and converting NaN to int is undefined, so it has to stop
    // here.
    if (!isOpen() || !std::isfinite(x) || !std::isfinite(y))
        return;
    Origin origin;
    int width = 0;
    int height = 0;
    // XTEST wants root coordinates. With the primary monitor at (1920, 0), an x of 100 becomes
    // root x 2020.
    primaryMonitor(origin, width, height);
    // Far outside any screen would overflow the protocol's 16-bit fields.
    const float rootX = std::clamp(x + static_cast<float>(origin.x), -32768.0f, 32767.0f);
    const float rootY = std::clamp(y + static_cast<float>(origin.y), -32768.0f, 32767.0f);
    // Screen -1: the screen the pointer is on, in root coordinates.
    XTestFakeMotionEvent(display_, -1, static_cast<int>(rootX), static_cast<int>(rootY), CurrentTime);
    XFlush(display_);
}

void XTestBackend::clickButton(unsigned xButton)
{
    XTestFakeButtonEvent(display_, xButton, True, CurrentTime);
    XTestFakeButtonEvent(display_, xButton, False, CurrentTime);
    XFlush(display_);
}

void XTestBackend::wheel(int steps)
{
    if (!isOpen() || steps == 0)
        return;
    // X reports the wheel as buttons 4 (up, away from the user) and 5 (down).
    const unsigned xButton = steps > 0 ? 4 : 5;
    // Widening first lets labs() take even the smallest int where long is the wider type. The cap
    // bounds how many clicks one call can send.
    const long count = std::min<long>(std::labs(static_cast<long>(steps)), kMaxWheelSteps);
    for (long i = 0; i < count; ++i)
        clickButton(xButton);
}

ScreenPoint XTestBackend::cursor()
{
    ScreenPoint point;
    if (!isOpen())
        return point;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned mask = 0;
    // False when the pointer is on another X screen; the point then keeps its default value.
    if (XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY,
                      &mask)) {
        Origin origin;
        int width = 0;
        int height = 0;
        primaryMonitor(origin, width, height);
        // The reverse of moveAbsolute(): root x 2020 with the monitor at 1920 gives 100. A pointer
        // to the left of or above the primary monitor gives negative values.
        point.x = static_cast<float>(rootX - origin.x);
        point.y = static_cast<float>(rootY - origin.y);
    }
    return point;
}

ScreenBounds XTestBackend::screenBounds()
{
    ScreenBounds bounds;
    if (!isOpen())
        return bounds;
    Origin origin;
    int width = 0;
    int height = 0;
    primaryMonitor(origin, width, height);
    // The monitor's size, not its far edge in root coordinates, to match what cursor() returns and
    // moveAbsolute() takes.
    bounds.right = static_cast<float>(width);
    bounds.bottom = static_cast<float>(height);
    return bounds;
}

// Starts from the whole default screen and narrows that to the first monitor flagged primary with
// a non-empty area. Without RandR, a monitor list or such a monitor, the whole screen stands. The
// server is asked on each call, so a changed monitor setup takes effect at once.
void XTestBackend::primaryMonitor(Origin& origin, int& width, int& height)
{
    const int screen = DefaultScreen(display_);
    origin = Origin{};
    width = DisplayWidth(display_, screen);
    height = DisplayHeight(display_, screen);
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display_, &eventBase, &errorBase))
        return;
    int count = 0;
    // True asks for active monitors only. The returned array belongs to the caller, hence the free
    // after the loop.
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, RootWindow(display_, screen), True, &count);
    if (!monitors)
        return;
    for (int i = 0; i < count; ++i) {
        if (monitors[i].primary && monitors[i].width > 0 && monitors[i].height > 0) {
            origin = Origin{monitors[i].x, monitors[i].y};
            width = monitors[i].width;
            height = monitors[i].height;
            break;
        }
    }
    XRRFreeMonitors(monitors);
}
