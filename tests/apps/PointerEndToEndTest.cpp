// From the simulated armband to the screen: the armband turns (the
// simulator's orientation command), the real hub brings the samples to the
// bridge, and the mouse controller moves the real cursor of a private X
// server, or the overlay controller moves the overlay's dot.

#include "apps/MousePointerController.h"
#include "apps/OverlayPointerController.h"
#include "apps/SystemOverlay.h"
#include "bridge/IMouseMoverParameterSource.h"
#include "bridge/OrientationMapper.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/SystemMouse.h"
#include "bridge/platform/XTestBackend.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/PatternWindow.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "tests/bridge/support/FixedParameterSource.h"
#include "tests/tools/support/SimulatedDongle.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <cstdlib>
#include <memory>

using appstest::eventually;
using vavtest::SimulatedDongle;
using namespace std::chrono_literals;

// Runs the path from a simulated dongle through QHub and ActiveOrvs to a pointer controller, then
// reads the result back from the X server, as a cursor position or as red pixels in a screenshot.
// Beside the controller, AppliedMotion maps the same samples with a mapper of its own, which gives
// the tests a sum to compare the screen with. Samples and X requests take effect asynchronously,
// so the tests wait for conditions with eventually() instead of checking once.
appstest::TestDisplay appstest::testDisplay()
{
    TestDisplay display;
    // The start position 640, 400 in the cursor test is the centre of this screen.
    display.xvfb.screens = {"1280x800x24"};
    display.xvfb.compositor = true;
    return display;
}

namespace {

// An upper limit for the waits, not a pause.
constexpr auto kWait = std::chrono::milliseconds(60s);

// What a controller applied: a mapper of its own fed the same samples, summed
// while the controller was active.
class AppliedMotion : public QObject {
public:
    // Create it right after the controller, before events are processed again, so that both
    // mappers start with the same sample. The controller is captured by reference and has to
    // outlive this object.
    AppliedMotion(QVav& vav, IMouseMoverParameterSource& source, IPointerController& controller)
        : mapper_(&source)
    {
        connect(&vav, &QVav::orientationReceived, this,
                [this](uint64_t, QQuaternion q) { mapper_.setReference(q); });
        connect(&vav, &QVav::gyroscopeReceived, this, [this, &controller](uint64_t, QVector3D g) {
            // Mapped even while the controller is inactive, because the controller's mapper keeps
            // running too; skipping samples here would make the remainders of the two drift apart.
            mapper_.map(g);
            lastGyroscope = g;
            ++samples;
            if (controller.active())
                applied += mapper_.delta();
        });
    }

    QVector2D applied;
    QVector3D lastGyroscope;
    // Counts each gyroscope sample, whether the controller is active or not; turnFor() measures
    // its length by it.
    int samples = 0;

private:
    OrientationMapper mapper_;
};

class PointerEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dongle = std::make_unique<SimulatedDongle>(std::vector<std::string>{"--armbands", "1"});
        ActiveOrvs::instance().clear();
        // Connected before the dongle is reached, so that the handler is listening when the
        // armband is reported.
        handler.connectTo(hub);
        ASSERT_TRUE(vavtest::reachDongle(*dongle, hub, kWait));
        // The lambda stores the preferred armband in the fixture while it is being polled, so
        // `armband` is set once this succeeds.
        ASSERT_TRUE(vavtest::attachArmband(
            hub, [&] { return armband = ActiveOrvs::instance().preferredVav(); }, kWait));
        // Still: from here on the gyroscope reads what the test sets.
        turn(0.0f);
    }

    // The environment variable and the ActiveOrvs instance both outlive the fixture, so they are
    // reset here for the next test.
    void TearDown() override
    {
        ::unsetenv("VAV_CONNECT_DONGLE_PORT");
        ActiveOrvs::instance().clear();
    }

    // Sets the armband's yaw rate and waits until samples with it arrive.
    void turn(float degreesPerSecond)
    {
        // The rate is the last of seven numbers and comes back as the z component of the gyroscope
        // samples.
        ASSERT_EQ(dongle->command("orientation 0 0 0 0 0 0 " + std::to_string(degreesPerSecond)),
                  "OK orientation");
        QVector3D last;
        const auto connection = QObject::connect(armband, &QVav::gyroscopeReceived, &hub,
                                                 [&](uint64_t, QVector3D g) { last = g; });
        ASSERT_TRUE(eventually([&] { return std::abs(last.z() - degreesPerSecond) < 0.1f; }, kWait));
        QObject::disconnect(connection);
    }

    // Turns for `samples` samples, then holds still again.
    void turnFor(AppliedMotion& motion, float degreesPerSecond, int samples)
    {
        turn(degreesPerSecond);
        // Counting starts after turn() has returned, when samples at the new rate may already have
        // been applied. `samples` is therefore a minimum, and the tests compare with
        // motion.applied rather than with rate times count.
        const int start = motion.samples;
        ASSERT_TRUE(eventually([&] { return motion.samples >= start + samples; }, kWait));
        turn(0.0f);
    }

    std::unique_ptr<SimulatedDongle> dongle;
    QHub hub;
    bridgetest::ActiveOrvsKeeper handler;
    // A QPointer, so it turns null by itself if the QVav is deleted.
    QPointer<QVav> armband;
    bridgetest::FixedParameterSource source{0.3f, 0.5f};
};

TEST_F(PointerEndToEndTest, TheCursorMovesByTheAppliedMotionOnlyWhileActive)
{
    XTestBackend backend;
    SystemMouse mouse(&backend);
    MousePointerController controller(&source, &mouse);
    AppliedMotion motion(*armband, source, controller);

    controller.center();
    // The move goes through the X server, so the cursor is polled until it has arrived.
    ASSERT_TRUE(eventually([&] { return backend.cursor().x == 640.0f && backend.cursor().y == 400.0f; }));

    // Inactive: the arm turns, the cursor stays.
    turnFor(motion, 10.0f, 25);
    // The samples were counted, but the sum stayed at zero because active() was false.
    EXPECT_EQ(motion.applied, QVector2D());
    EXPECT_EQ(backend.cursor().x, 640.0f);
    EXPECT_EQ(backend.cursor().y, 400.0f);

    // Active: the cursor follows, by exactly what was applied. A few pixels
    // per sample stay under the server's acceleration threshold.
    controller.setActive(true);
    turnFor(motion, 10.0f, 25);
    // The way back is slower and shorter than the way out, so the two turns do not cancel and the
    // sum stays clear of zero.
    turnFor(motion, -6.0f, 10);
    ASSERT_GT(std::abs(motion.applied.x()), 20.0f) << "the turn should have moved the cursor";
    // The exact comparison below relies on the mapper handing out whole pixels and keeping the
    // fractions for later samples.
    const float wantX = 640.0f + motion.applied.x();
    const float wantY = 400.0f + motion.applied.y();
    EXPECT_TRUE(eventually([&] { return backend.cursor().x == wantX && backend.cursor().y == wantY; }))
        << "cursor at " << backend.cursor().x << "," << backend.cursor().y << ", wanted " << wantX << ","
        << wantY;
    EXPECT_FLOAT_EQ(controller.x(), backend.cursor().x);
}

TEST_F(PointerEndToEndTest, TheOverlayDotFollowsTheArm)
{
    appstest::PatternWindow pattern;
    pattern.show();
    SystemOverlay overlay;
    OverlayPointerController controller(&source, &overlay);
    AppliedMotion motion(*armband, source, controller);
    overlay.setPointerVisible(true, false);
    controller.center();
    controller.setActive(true);

    // Takes a screenshot and grows a box around the red pixels, one 1 by 1 rectangle at a time;
    // its centre is the dot's. With no red pixel the box stays empty and the result is (-1, -1),
    // which fails the position checks.
    const auto dotCentre = [] {
        const QImage shot = appstest::grabRoot();
        QRect box;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (appstest::isPointerRed(shot.pixel(x, y)))
                    box = box.united(QRect(x, y, 1, 1));
            }
        }
        return box.isEmpty() ? QPoint(-1, -1) : box.center();
    };
    QPoint before;
    // By the formula used after the turn, a dot at 0.5 lies at 1282 * 0.5 + 4 = 645, within the 3
    // pixels allowed around 644.
    ASSERT_TRUE(eventually([&] {
        before = dotCentre();
        return std::abs(before.x() - 644) <= 3 && std::abs(before.y() - 404) <= 3;
    })) << "dot at " << before.x() << "," << before.y();

    turnFor(motion, 40.0f, 20);
    ASSERT_LT(motion.applied.x(), -60.0f) << "a turn to the right moves the dot left";
    // With at least 60 units applied to the left, wantX is below 0.44 and the dot belongs left of
    // 1282 * 0.44 + 4 = 568, well outside the tolerance around its start.
    const float wantX = 0.5f + motion.applied.x() / 1000.0f;
    EXPECT_NEAR(overlay.x(), wantX, 1e-4f);
    QPoint after;
    QImage shot;
    EXPECT_TRUE(eventually([&] {
        after = dotCentre();
        // The height is compared with where the dot was before, since the turn has a yaw rate
        // only.
        return std::abs(after.x() - (1282 * wantX + 4)) <= 3 && std::abs(after.y() - before.y()) <= 3;
    })) << "dot at " << after.x() << "," << after.y() << ", wanted x " << 1282 * wantX + 4;
    appstest::saveScreenshot(appstest::grabRoot(), "overlay-dot-moved-by-armband");
}

} // namespace
