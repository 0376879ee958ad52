#include "bridge/platform/XTestBackend.h"

#include "bridge/BridgeLog.h"
#include "bridge/platform/X11ErrorHandler.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>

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
    display_ = display;
}

XTestBackend::~XTestBackend()
{
    if (display_)
        XCloseDisplay(display_);
}

void XTestBackend::key(int keyIndex, bool down)
{
    if (!display_ || !isValidKeyIndex(keyIndex) || kKeysyms[keyIndex] == 0)
        return;
    const KeyCode code = XKeysymToKeycode(display_, kKeysyms[keyIndex]);
    if (code == 0) {
        if (!reportedMissing_.test(keyIndex)) {
            reportedMissing_.set(keyIndex);
            qCWarning(vezBridge) << "key" << keyIndex << "(" << XKeysymToString(kKeysyms[keyIndex])
                                 << ") is not in the X keymap; not sent";
        }
        return;
    }
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XFlush(display_);
}

void XTestBackend::button(int button, bool down)
{
    const unsigned xButton = xButtonOf(button);
    if (!display_ || xButton == 0)
        return;
    XTestFakeButtonEvent(display_, xButton, down ? True : False, CurrentTime);
    XFlush(display_);
}

void XTestBackend::moveRelative(int dx, int dy)
{
    if (!display_)
        return;
    XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
    XFlush(display_);
}

void XTestBackend::moveAbsolute(float x, float y)
{
    if (!display_ || !std::isfinite(x) || !std::isfinite(y))
        return;
    // The primary screen is screen 0's root at (0, 0) here: the root window
    // spans every output.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), static_cast<int>(x), static_cast<int>(y),
                         CurrentTime);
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
    if (!display_ || steps == 0)
        return;
    // X reports the wheel as buttons 4 (up, away from the user) and 5 (down).
    const unsigned xButton = steps > 0 ? 4 : 5;
    const long count = std::min<long>(std::labs(static_cast<long>(steps)), kMaxWheelSteps);
    for (long i = 0; i < count; ++i)
        clickButton(xButton);
}

ScreenPoint XTestBackend::cursor()
{
    ScreenPoint point;
    if (!display_)
        return point;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned mask = 0;
    if (XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY,
                      &mask)) {
        point.x = static_cast<float>(rootX);
        point.y = static_cast<float>(rootY);
    }
    return point;
}

ScreenBounds XTestBackend::screenBounds()
{
    ScreenBounds bounds;
    if (!display_)
        return bounds;
    const int screen = DefaultScreen(display_);
    bounds.right = static_cast<float>(DisplayWidth(display_, screen));
    bounds.bottom = static_cast<float>(DisplayHeight(display_, screen));
    return bounds;
}
