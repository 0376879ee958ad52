// The global key and button observer on the shared X display: XTest input
// gives exactly the expected signals, the probe window that has the focus
// still receives everything, and a stopped observer reports nothing.

#include "bridge/platform/KeyInjection.h"
#include "bridge/platform/X11GlobalInputObserver.h"
#include "bridge/platform/XTestBackend.h"
#include "tests/bridge/support/QtTestApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "X11TestDisplay.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Events = std::vector<std::string>;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

constexpr int kKeyA = 1;
constexpr int kKeyRight = 58;
constexpr int kKeySpace = 67;
constexpr int kKeyEscape = 100;

struct Seen {
    explicit Seen(X11GlobalInputObserver& observer)
    {
        QObject::connect(&observer, &GlobalInputObserver::keyPressed, [this](int key) {
            switch (key) {
            case Qt::Key_Escape: events.push_back("key Escape"); break;
            case Qt::Key_Space: events.push_back("key Space"); break;
            case Qt::Key_Right: events.push_back("key Right"); break;
            case Qt::Key_unknown: events.push_back("key unknown"); break;
            default: events.push_back("key " + std::to_string(key)); break;
            }
        });
        QObject::connect(&observer, &GlobalInputObserver::mouseButtonPressed,
                         [this](int button) { events.push_back("button " + std::to_string(button)); });
    }
    Events events;
};

// Injects a press and release of X button `button` (any number).
void clickButton(XTestBackend& backend, Display* display, unsigned button)
{
    // The server keeps no order between two connections: a round trip on the
    // backend's makes what it sent arrive first, and a sync here makes this
    // click arrive before whatever the backend sends next.
    backend.cursor();
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

TEST(X11GlobalInputObserverTest, PressesOnlyAndTheApplicationStillGetsEverything)
{
    bridgetest::qtTestApp();
    X11TestDisplay client;
    ASSERT_TRUE(client.isOpen());
    client.createWindow(0, 0, 640, 480, true, true);
    XTestBackend backend;
    ASSERT_TRUE(backend.isOpen());
    backend.moveAbsolute(100, 100);
    client.sync();

    X11GlobalInputObserver observer;
    Seen seen(observer);
    ASSERT_TRUE(observer.start());
    EXPECT_TRUE(observer.isObserving());

    sendKeyPress(backend, kKeyEscape, 3, 0);
    sendKeyPress(backend, kKeySpace, 3, 0);
    sendKeyPress(backend, kKeyA, 3, 0);
    sendKeyPress(backend, kKeyRight, 3, 0);
    backend.button(1, true);
    backend.moveAbsolute(200, 150); // motion while held: not reported
    backend.button(1, false);
    backend.button(2, true);
    backend.button(2, false);
    clickButton(backend, client.display(), 2);
    clickButton(backend, client.display(), 8);
    backend.wheel(2);
    backend.wheel(-1);
    clickButton(backend, client.display(), 6);
    backend.moveAbsolute(300, 200);
    backend.moveAbsolute(310, 220);
    // The last event: once it is seen, everything before it has been read.
    sendKeyPress(backend, kKeySpace, 3, 0);

    const Events expected{"key Escape", "key Space", "key unknown", "key Right", "button 1", "button 2",
                          "button 4",   "button 8",  "key Space"};
    ASSERT_TRUE(bridgetest::eventually([&] { return seen.events.size() >= expected.size(); }, 10s))
        << ::testing::PrintToString(seen.events);
    EXPECT_EQ(seen.events, expected);

    // Nothing was taken from the window in front.
    const Events got = client.waitForEvents(26, 5000ms);
    EXPECT_THAT(got, IsSupersetOf({"press Escape", "release Escape", "press space", "press a", "release a",
                                   "press Right", "button 1 down at 100,100", "button 1 up at 200,150",
                                   "button 3 down at 200,150", "button 2 down at 200,150",
                                   "button 8 down at 200,150", "button 4 down at 200,150",
                                   "button 5 down at 200,150", "button 6 down at 200,150"}))
        << ::testing::PrintToString(got);

    // Stopped: nothing more, while a second observer still hears the keys.
    observer.stop();
    EXPECT_FALSE(observer.isObserving());
    X11GlobalInputObserver witness;
    Seen heard(witness);
    ASSERT_TRUE(witness.start());
    sendKeyPress(backend, kKeyEscape, 3, 0);
    clickButton(backend, client.display(), 1);
    sendKeyPress(backend, kKeySpace, 3, 0);
    ASSERT_TRUE(bridgetest::eventually([&] { return heard.events.size() >= 3; }, 10s));
    EXPECT_THAT(heard.events, ElementsAre("key Escape", "button 1", "key Space"));
    EXPECT_EQ(seen.events.size(), expected.size());
}

TEST(X11GlobalInputObserverTest, ButtonAndKeyTables)
{
    const struct {
        int x;
        int qt;
    } buttons[] = {{1, Qt::LeftButton},  {2, Qt::MiddleButton},  {3, Qt::RightButton}, {4, 0},
                   {5, 0},               {6, 0},                 {7, 0},                {8, Qt::BackButton},
                   {9, Qt::ForwardButton}, {10, Qt::ExtraButton3}, {31, Qt::ExtraButton24}, {32, Qt::NoButton}};
    for (const auto& b : buttons)
        EXPECT_EQ(X11GlobalInputObserver::qtButtonOf(b.x), b.qt) << b.x;
    EXPECT_EQ(X11GlobalInputObserver::qtKeyOf(XK_Down), Qt::Key_Down);
    EXPECT_EQ(X11GlobalInputObserver::qtKeyOf(XK_Up), Qt::Key_Up);
    EXPECT_EQ(X11GlobalInputObserver::qtKeyOf(XK_Left), Qt::Key_Left);
    EXPECT_EQ(X11GlobalInputObserver::qtKeyOf(XK_Return), Qt::Key_unknown);
    EXPECT_EQ(X11GlobalInputObserver::qtKeyOf(NoSymbol), Qt::Key_unknown);
}

} // namespace
