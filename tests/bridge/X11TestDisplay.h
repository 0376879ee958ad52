#pragma once

#include <chrono>
#include <string>
#include <vector>

struct _XDisplay;

// X window ids, without the X headers (their macros clash with gtest and Qt):
// test files include <X11/...> last.
using XWindow = unsigned long;

// A test client of its own on $DISPLAY: makes windows, sets their properties
// and records the input events a probe window receives. Without a display the
// constructor records a test failure saying how to provide one.
class X11TestDisplay {
public:
    X11TestDisplay();
    ~X11TestDisplay();

    X11TestDisplay(const X11TestDisplay&) = delete;
    X11TestDisplay& operator=(const X11TestDisplay&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    _XDisplay* display() const { return display_; }
    XWindow root() const;

    // An override-redirect window (no window manager needed); mapped when
    // asked, and then also given the keyboard focus if `focus`.
    XWindow createWindow(int x, int y, int width, int height, bool map, bool focus = false);
    void destroyWindow(XWindow window);

    void setUtf8Property(XWindow window, const char* name, const std::string& value);
    void setLatin1Property(XWindow window, const char* name, const std::string& value);
    void setCardinal(XWindow window, const char* name, unsigned long value);
    void setWindows(XWindow window, const char* name, const std::vector<XWindow>& values);
    void setAtoms(XWindow window, const char* name, const std::vector<const char*>& atomNames);
    void deleteProperty(XWindow window, const char* name);

    // Input events that reached the client's windows, as text: "press a",
    // "release Shift_L", "button 1 down at 100,120". Waits until `count`
    // arrived or the deadline passed, and returns what arrived.
    std::vector<std::string> waitForEvents(std::size_t count, std::chrono::milliseconds deadline);
    // From now on key events are recorded with the keysym a client reads
    // for them (XLookupString: layout, level and modifiers applied) rather
    // than the key's first keysym.
    void recordTypedKeysyms(bool on) { typed_ = on; }
    // From now on key events also say which key went: "press a@38".
    void recordKeycodes(bool on) { keycodes_ = on; }
    // The modifiers in effect now (core state mask, locks included).
    unsigned modifierState();

    void sync();

private:
    unsigned long atom(const char* name);

    _XDisplay* display_ = nullptr;
    std::vector<XWindow> windows_;
    std::vector<std::string> received_;
    bool typed_ = false;
    bool keycodes_ = false;
};
