#include "bridge/platform/KeyInjection.h"
#include "bridge/platform/SystemMouse.h"
#include "bridge/platform/X11WindowSystem.h"
#include "bridge/platform/XTestBackend.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "X11TestDisplay.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using Events = std::vector<std::string>;
using namespace std::chrono_literals;
constexpr auto kDeadline = 5000ms;

// Where xdotool, an independent client, sees the pointer.
std::pair<int, int> xdotoolPointer()
{
    FILE* pipe = popen("xdotool getmouselocation --shell", "r");
    if (!pipe)
        return {-1, -1};
    int x = -1;
    int y = -1;
    char line[128];
    while (fgets(line, sizeof line, pipe)) {
        std::sscanf(line, "X=%d", &x);
        std::sscanf(line, "Y=%d", &y);
    }
    pclose(pipe);
    return {x, y};
}

class XTestBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(client.isOpen());
        ASSERT_TRUE(backend.isOpen());
        probe = client.createWindow(0, 0, 640, 480, true, true);
    }

    X11TestDisplay client;
    XTestBackend backend;
    XWindow probe = 0;
};

TEST_F(XTestBackendTest, KeysWithModifiersArriveInOrder)
{
    sendKeyPress(backend, 1, 3, 1 | 2);
    EXPECT_EQ(client.waitForEvents(6, kDeadline),
              (Events{"press Shift_L", "press Control_L", "press a", "release a", "release Shift_L",
                      "release Control_L"}));

    sendKeyPress(backend, 38, 3, 0);   // F2
    sendKeyPress(backend, 100, 3, 0);  // escape
    sendKeyPress(backend, 73, 3, 16);  // left bracket with the Windows key
    EXPECT_EQ(client.waitForEvents(8, kDeadline),
              (Events{"press F2", "release F2", "press Escape", "release Escape", "press Super_L",
                      "press bracketleft", "release bracketleft", "release Super_L"}));
}

std::vector<std::string> g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        g_warnings.push_back(message.toStdString());
}

// A keysym that no key carries goes through a spare keycode bound to it for
// the press; the binding goes with the backend, but only once the last key
// typed through it has surely been read: a client that gets to its events
// late still reads the keysym.
TEST_F(XTestBackendTest, KeyMissingFromTheKeymapGoesThroughASpareKeycode)
{
    // Take F12 out of the keymap for the length of the test.
    Display* dpy = client.display();
    const KeyCode f12 = XKeysymToKeycode(dpy, XStringToKeysym("F12"));
    ASSERT_NE(f12, 0);
    int symsPerCode = 0;
    KeySym* saved = XGetKeyboardMapping(dpy, f12, 1, &symsPerCode);
    ASSERT_NE(saved, nullptr);
    std::vector<KeySym> none(static_cast<std::size_t>(symsPerCode), NoSymbol);
    XChangeKeyboardMapping(dpy, f12, symsPerCode, none.data(), 1);
    client.sync();
    client.recordTypedKeysyms(true);

    auto typing = std::make_unique<XTestBackend>();
    sendKeyPress(*typing, 48, 3, 0); // F12
    sendKeyPress(*typing, 1, 3, 0);
    sendKeyPress(*typing, 48, 3, 0);
    // The backend goes at once, as at exit, while the client is busy for
    // well under the binding's grace before it reads.
    std::thread closing([&] { typing.reset(); });
    std::this_thread::sleep_for(XTestBackend::kSpareGrace / 3);
    EXPECT_EQ(client.waitForEvents(6, kDeadline),
              (Events{"press F12", "release F12", "press a", "release a", "press F12", "release F12"}));
    closing.join();
    // A new client reads the keymap as the server has it now.
    Display* fresh = XOpenDisplay(nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(XKeysymToKeycode(fresh, XStringToKeysym("F12")), 0) << "the spare keycode was left bound";
    XCloseDisplay(fresh);

    XChangeKeyboardMapping(dpy, f12, symsPerCode, saved, 1);
    XFree(saved);
    client.sync();
}

// Runs a command against the test display; true when it succeeded.
bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Puts the US layout back whatever a test did.
struct LayoutGuard {
    ~LayoutGuard() { run("setxkbmap us"); }
};

// A layout group that has a symbol again types it with its own key, not
// with the spare bound while another group was in force; a new keymap
// replaces the spare bindings, which are then made again.
TEST_F(XTestBackendTest, SparesGiveWayToTheLayoutsOwnKeysAndFollowKeymapChanges)
{
    LayoutGuard guard;
    Display* dpy = client.display();
    client.recordTypedKeysyms(true);

    // The second group has no Latin letters.
    ASSERT_TRUE(run("setxkbmap -layout us,ru"));
    Display* reader = XOpenDisplay(nullptr);
    ASSERT_NE(reader, nullptr);
    const std::string ownKey = std::to_string(XKeysymToKeycode(reader, XK_a));
    XCloseDisplay(reader);
    client.recordKeycodes(true);
    for (unsigned group : {1u, 0u}) {
        SCOPED_TRACE("group " + std::to_string(group));
        ASSERT_TRUE(XkbLockGroup(dpy, XkbUseCoreKbd, group));
        client.sync();
        sendKeyPress(backend, 1, 3, 0);
        const Events events = client.waitForEvents(2, kDeadline);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].rfind("press a@", 0), 0u) << events[0];
        if (group == 0)
            EXPECT_EQ(events[0], "press a@" + ownKey);
        else
            EXPECT_NE(events[0], "press a@" + ownKey) << "the first group's key gives another letter here";
    }
    client.recordKeycodes(false);

    constexpr int kF13 = 49; // no key of the usual keymaps carries F13
    ASSERT_EQ(XTestBackend::keysymOf(kF13), XK_F13);
    sendKeyPress(backend, kF13, 3, 0);
    EXPECT_EQ(client.waitForEvents(2, kDeadline), (Events{"press F13", "release F13"}));
    ASSERT_TRUE(run("setxkbmap us"));
    sendKeyPress(backend, kF13, 3, 0);
    EXPECT_EQ(client.waitForEvents(2, kDeadline), (Events{"press F13", "release F13"}))
        << "typed through a binding the new keymap replaced";
}

// Every key of the program's table, under layouts that put symbols on other
// levels (AltGr, Shift) or nowhere at all: a client reads the keysym the table
// names, and no modifier stays down after the key.
TEST_F(XTestBackendTest, EveryKeyArrivesAsItsKeysymOnEveryLayout)
{
    LayoutGuard guard;
    client.recordTypedKeysyms(true);
    const unsigned lockingMask = LockMask | Mod2Mask; // Caps Lock, Num Lock
    for (const char* layout : {"us", "de", "fr"}) {
        SCOPED_TRACE(layout);
        ASSERT_TRUE(run(std::string("setxkbmap ") + layout));
        for (int index = 1; index < kKeyIndexCount; ++index) {
            const unsigned long keysym = XTestBackend::keysymOf(index);
            // Caps Lock would change the letters after it.
            if (keysym == 0 || keysym == XK_Caps_Lock)
                continue;
            const std::string name = XKeysymToString(keysym);
            SCOPED_TRACE(name);
            sendKeyPress(backend, index, 3, 0);
            // Until every key that went down came up again.
            Events events;
            int down = 0;
            const auto end = std::chrono::steady_clock::now() + kDeadline;
            while (std::chrono::steady_clock::now() < end && (events.empty() || down > 0)) {
                for (const std::string& e : client.waitForEvents(1, 500ms)) {
                    events.push_back(e);
                    down += e.rfind("press ", 0) == 0 ? 1 : -1;
                }
            }
            std::string lastPress;
            for (const std::string& e : events) {
                if (e.rfind("press ", 0) == 0)
                    lastPress = e;
            }
            EXPECT_EQ(lastPress, "press " + name);
            EXPECT_EQ(client.modifierState() & ~lockingMask, 0u);
        }
    }
}

TEST_F(XTestBackendTest, ClicksLandWhereThePointerWasPut)
{
    SystemMouse mouse(&backend);
    mouse.moveTo(100.0f, 120.0f);
    EXPECT_EQ(xdotoolPointer(), std::make_pair(100, 120));
    float x = 0.0f;
    float y = 0.0f;
    mouse.position(x, y);
    EXPECT_EQ(x, 100.0f);
    EXPECT_EQ(y, 120.0f);

    mouse.button(1, 3, 0);
    mouse.button(2, 3, 0);
    mouse.button(4, 3, 0);
    EXPECT_EQ(client.waitForEvents(6, kDeadline),
              (Events{"button 1 down at 100,120", "button 1 up at 100,120", "button 3 down at 100,120",
                      "button 3 up at 100,120", "button 2 down at 100,120", "button 2 up at 100,120"}));
}

TEST_F(XTestBackendTest, ClickAfterAWalkGoesBackToTheStillestPoint)
{
    SystemMouse mouse(&backend);
    // Twenty samples 10 pixels apart, except sample 16, 1 pixel from sample
    // 15: the stillest of samples 15..17, where a press looks.
    float px = 200.0f;
    for (int i = 0; i < 20; ++i) {
        mouse.moveTo(px, 300.0f);
        px += (i == 15) ? 1.0f : 10.0f;
    }
    mouse.button(1, 3, 0);
    EXPECT_EQ(client.waitForEvents(2, kDeadline), (Events{"button 1 down at 351,300", "button 1 up at 351,300"}));
    EXPECT_EQ(xdotoolPointer(), std::make_pair(351, 300));
}

TEST_F(XTestBackendTest, RelativeMovesAndTheWheel)
{
    SystemMouse mouse(&backend);
    mouse.moveTo(300.0f, 300.0f);
    mouse.moveBy(15.0f, -10.0f);
    float x = 0.0f;
    float y = 0.0f;
    mouse.position(x, y);
    // Pointer acceleration may scale the move; direction and agreement with
    // another client are what is fixed.
    EXPECT_GT(x, 300.0f);
    EXPECT_LT(y, 300.0f);
    EXPECT_EQ(xdotoolPointer(), std::make_pair(static_cast<int>(x), static_cast<int>(y)));

    mouse.scroll(-2);
    mouse.scroll(1);
    const std::string at = " at " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y));
    EXPECT_EQ(client.waitForEvents(6, kDeadline),
              (Events{"button 5 down" + at, "button 5 up" + at, "button 5 down" + at, "button 5 up" + at,
                      "button 4 down" + at, "button 4 up" + at}));
}

// Two monitors side by side, the right one primary: the program's screen is
// that monitor, and its coordinates start at its corner.
TEST_F(XTestBackendTest, ScreenIsThePrimaryMonitor)
{
    Display* dpy = client.display();
    const int width = DisplayWidth(dpy, DefaultScreen(dpy));
    const int height = DisplayHeight(dpy, DefaultScreen(dpy));
    const int half = width / 2;
    {
        // Without a primary monitor: the whole root.
        const ScreenBounds bounds = backend.screenBounds();
        EXPECT_EQ(bounds.left, 0.0f);
        EXPECT_EQ(bounds.top, 0.0f);
        EXPECT_EQ(bounds.right, static_cast<float>(width));
        EXPECT_EQ(bounds.bottom, static_cast<float>(height));
    }
    const std::string geometry = std::to_string(half) + "/300x" + std::to_string(height - 100) + "/200";
    ASSERT_TRUE(run("xrandr --setmonitor vez-left " + geometry + "+0+0 none"));
    ASSERT_TRUE(run("xrandr --setmonitor '*vez-right' " + geometry + "+" + std::to_string(half) + "+100 none"));
    struct Cleanup {
        ~Cleanup()
        {
            run("xrandr --delmonitor vez-left");
            run("xrandr --delmonitor vez-right");
        }
    } cleanup;

    const ScreenBounds bounds = backend.screenBounds();
    EXPECT_EQ(bounds.left, 0.0f);
    EXPECT_EQ(bounds.top, 0.0f);
    EXPECT_EQ(bounds.right, static_cast<float>(half));
    EXPECT_EQ(bounds.bottom, static_cast<float>(height - 100));

    SystemMouse mouse(&backend);
    mouse.moveTo(10.0f, 20.0f);
    EXPECT_EQ(xdotoolPointer(), std::make_pair(half + 10, 120));
    float x = 0.0f;
    float y = 0.0f;
    mouse.position(x, y);
    EXPECT_EQ(x, 10.0f);
    EXPECT_EQ(y, 20.0f);
}

// An X server of its own for the test, on a display number it picks itself.
class PrivateXServer {
public:
    PrivateXServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        char number[16] = {};
        std::size_t got = 0;
        while (got < sizeof number - 1) {
            const ssize_t n = ::read(fds[0], number + got, 1);
            if (n <= 0 || number[got] == '\n')
                break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fds[0]);
        number[got] = 0;
        if (got > 0)
            name_ = std::string(":") + number;
    }
    ~PrivateXServer() { stop(); }
    const std::string& name() const { return name_; }
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Xlib ends the process when its connection breaks, unless told otherwise.
TEST(XConnectionLoss, InjectionAndTrackingTurnOffAndTheProcessLives)
{
    PrivateXServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    XTestBackend backend(server.name());
    X11WindowSystem windows(server.name());
    ASSERT_TRUE(backend.isOpen());
    ASSERT_TRUE(windows.isOpen());

    server.stop();
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    for (int i = 0; i < 3; ++i) {
        sendKeyPress(backend, 1, 3, 1);
        backend.moveAbsolute(10.0f, 10.0f);
        backend.screenBounds();
        std::string app;
        std::string title;
        windows.probe(app, title);
        EXPECT_EQ(app, "");
    }
    qInstallMessageHandler(previous);
    EXPECT_FALSE(backend.isOpen());
    EXPECT_FALSE(windows.isOpen());
    const auto lost = std::count_if(g_warnings.begin(), g_warnings.end(),
                                    [](const std::string& w) { return w.find("connection to the X server") != std::string::npos; });
    EXPECT_EQ(lost, 2) << "one line for each connection";
}

} // namespace
