#include "bridge/platform/KeyInjection.h"
#include "bridge/platform/SystemMouse.h"
#include "bridge/platform/XTestBackend.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "X11TestDisplay.h"

#include <X11/Xlib.h>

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

TEST_F(XTestBackendTest, KeyMissingFromTheKeymapIsSkippedAndReportedOnce)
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

    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    {
        XTestBackend fresh; // loads the keymap as it is now
        sendKeyPress(fresh, 48, 3, 0);
        sendKeyPress(fresh, 48, 3, 0);
        sendKeyPress(fresh, 1, 3, 0);
        // Only the A arrives: nothing was sent for F12 before it.
        EXPECT_EQ(client.waitForEvents(2, kDeadline), (Events{"press a", "release a"}));
    }
    qInstallMessageHandler(previous);
    XChangeKeyboardMapping(dpy, f12, symsPerCode, saved, 1);
    XFree(saved);
    client.sync();

    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_NE(g_warnings[0].find("F12"), std::string::npos) << g_warnings[0];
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

TEST_F(XTestBackendTest, ScreenBoundsAreTheRootSize)
{
    const ScreenBounds bounds = backend.screenBounds();
    EXPECT_EQ(bounds.left, 0.0f);
    EXPECT_EQ(bounds.top, 0.0f);
    EXPECT_EQ(bounds.right, static_cast<float>(DisplayWidth(client.display(), DefaultScreen(client.display()))));
    EXPECT_EQ(bounds.bottom, static_cast<float>(DisplayHeight(client.display(), DefaultScreen(client.display()))));
}

} // namespace
