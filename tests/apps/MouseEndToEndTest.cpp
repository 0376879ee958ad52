// Mouse control end to end: the simulated dongle's armband through the real
// transport, hub and bridge to the general mouse app and its internal
// connector, which drives the real cursor of a private X server through
// XTest. A probe X client covering the screen reads the clicks and wheel
// turns it gets.

#include "apps/GeneralMouseApp.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/SystemMouse.h"
#include "bridge/platform/XTestBackend.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "tests/tools/support/SimulatedDongle.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSettings>
#include <QStandardPaths>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using appstest::eventually;
using vavtest::SimulatedDongle;
using namespace std::chrono_literals;

appstest::TestDisplay appstest::testDisplay()
{
    return TestDisplay{};
}

namespace {

constexpr auto kWait = std::chrono::milliseconds(60s);

// A window over the whole screen on a connection of its own: whatever the
// cursor points at, its button presses arrive here, with the server's time.
class ProbeClient {
public:
    struct Press {
        unsigned button;
        unsigned long time;
    };

    ProbeClient()
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return;
        const int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        attributes.event_mask = ButtonPressMask;
        attributes.background_pixel = WhitePixel(display_, screen);
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                                static_cast<unsigned>(DisplayWidth(display_, screen)),
                                static_cast<unsigned>(DisplayHeight(display_, screen)), 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &attributes);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~ProbeClient()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    ProbeClient(const ProbeClient&) = delete;
    ProbeClient& operator=(const ProbeClient&) = delete;

    bool viewable()
    {
        XWindowAttributes attributes;
        return display_ && XGetWindowAttributes(display_, window_, &attributes) &&
               attributes.map_state == IsViewable;
    }

    const std::vector<Press>& presses()
    {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ButtonPress)
                presses_.push_back({event.xbutton.button, event.xbutton.time});
        }
        return presses_;
    }

    std::vector<Press> pressesOf(unsigned button)
    {
        std::vector<Press> of;
        for (const Press& press : presses()) {
            if (press.button == button)
                of.push_back(press);
        }
        return of;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    std::vector<Press> presses_;
};

class MouseEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        dongle = std::make_unique<SimulatedDongle>(std::vector<std::string>{"--armbands", "1"});
        ActiveOrvs::instance().clear();
        handler.connectTo(hub);
        ASSERT_TRUE(vavtest::reachDongle(*dongle, hub, kWait));
        ASSERT_TRUE(vavtest::attachArmband(
            hub, [&] { return armband = ActiveOrvs::instance().preferredVav(); }, kWait));
        // Classifier events are sent only once the hub has turned their
        // stream on, so the sync is repeated until it arrives.
        ASSERT_TRUE(eventually(
            [&] {
                if (!armband->armSynced())
                    dongle->command("sync 0 right");
                return eventually([&] { return armband->armSynced(); }, 500ms);
            },
            kWait))
            << "the armband never synced";
        turn(0.0f);
    }

    void TearDown() override
    {
        ::unsetenv("VAV_CONNECT_DONGLE_PORT");
        ActiveOrvs::instance().clear();
    }

    // Sets the armband's yaw rate and waits until samples with it arrive.
    void turn(float degreesPerSecond)
    {
        ASSERT_EQ(dongle->command("orientation 0 0 0 0 0 0 " + std::to_string(degreesPerSecond)),
                  "OK orientation");
        QVector3D last(1e6f, 0.0f, 0.0f);
        const auto connection = QObject::connect(armband, &QVav::gyroscopeReceived, &hub,
                                                 [&](uint64_t, QVector3D g) { last = g; });
        ASSERT_TRUE(eventually([&] { return std::abs(last.z() - degreesPerSecond) < 0.1f; }, kWait));
        QObject::disconnect(connection);
    }

    // Lets `count` more gyroscope samples arrive.
    void samples(int count)
    {
        int seen = 0;
        const auto connection =
            QObject::connect(armband, &QVav::gyroscopeReceived, &hub, [&](uint64_t, QVector3D) { ++seen; });
        EXPECT_TRUE(eventually([&] { return seen >= count; }, kWait));
        QObject::disconnect(connection);
    }

    // Waits for a report line of the simulator while the event loop runs.
    bool reported(const std::string& prefix)
    {
        return eventually([&] { return dongle->waitForLine(prefix, 1ms).has_value(); }, kWait);
    }

    void pose(const char* name)
    {
        ASSERT_EQ(dongle->command(std::string("pose 0 ") + name), "OK pose");
    }

    std::unique_ptr<SimulatedDongle> dongle;
    QHub hub;
    bridgetest::ActiveOrvsKeeper handler;
    QPointer<QVav> armband;
};

TEST_F(MouseEndToEndTest, TheArmMovesClicksAndScrollsUntilADoubleTapLocksIt)
{
    ProbeClient probe;
    ASSERT_TRUE(eventually([&] { return probe.viewable(); }));
    XTestBackend backend;
    SystemMouse mouse(&backend);
    GeneralMouseApp app(nullptr, nullptr, &mouse, nullptr, nullptr);
    app.setVav(armband);
    app.mousePointer().center();
    ASSERT_TRUE(eventually([&] { return backend.cursor().x == 640.0f && backend.cursor().y == 400.0f; }));

    app.setMouseControlEnabled(true);
    ASSERT_EQ(VavEventDistributor::instance().owner(), &app);
    ASSERT_TRUE(reported("LOCK 0 unlocked-hold")) << "mouse control unlocks in hold mode";
    ASSERT_TRUE(eventually([&] { return armband->isUnlocked(); }, kWait));

    // An IMU turn moves the cursor.
    turn(30.0f);
    samples(10);
    turn(0.0f);
    ScreenPoint moved;
    ASSERT_TRUE(eventually([&] {
        moved = backend.cursor();
        return moved.x != 640.0f || moved.y != 400.0f;
    })) << "the cursor did not move";

    // A fist clicks in the probe.
    pose("fist");
    EXPECT_TRUE(eventually([&] { return probe.pressesOf(1).size() == 1; }, kWait)) << "no left click";
    pose("rest");

    // Wave out held scrolls up, six wheel clicks a step; the steps come
    // faster: the first wait is over 98 ms, later ones much shorter.
    pose("waveOut");
    const auto gaps = [&] {
        const std::vector<ProbeClient::Press> wheel = probe.pressesOf(4);
        std::vector<unsigned long> between;
        for (std::size_t step = 6; step + 5 < wheel.size(); step += 6)
            between.push_back(wheel[step].time - wheel[step - 6].time);
        return between;
    };
    EXPECT_TRUE(eventually(
        [&] {
            const auto between = gaps();
            return !between.empty() && *std::min_element(between.begin(), between.end()) < 50;
        },
        kWait))
        << "the scroll rate did not rise";
    pose("rest");
    const auto between = gaps();
    ASSERT_FALSE(between.empty());
    // Compared with the fastest interval rather than with the clock, so that a
    // late first step on a loaded machine reads the same.
    // (The fastest is under 50 ms, the first about 100: half as much again is
    // a wide margin.)
    EXPECT_GE(2 * between.front(), 3 * *std::min_element(between.begin(), between.end()))
        << "the second step waits for the first, longest interval";
    EXPECT_EQ(probe.pressesOf(5).size(), 0u) << "nothing scrolled down";

    // A double tap locks the armband and stops the cursor.
    dongle->skipPending();
    pose("doubleTap");
    EXPECT_TRUE(reported("LOCK 0 locked"));
    EXPECT_FALSE(app.mousePointer().active());
    const ScreenPoint still = backend.cursor();
    turn(30.0f);
    samples(10);
    turn(0.0f);
    EXPECT_EQ(backend.cursor().x, still.x);
    EXPECT_EQ(backend.cursor().y, still.y);
    EXPECT_TRUE(app.isMouseControlEnabled()) << "the script's stop leaves the app registered";
    app.setMouseControlEnabled(false);
}

} // namespace
