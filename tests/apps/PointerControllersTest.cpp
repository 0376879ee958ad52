// The four pointer controllers on a test-made armband: gyroscope samples to
// each controller's units, the active flag, the box, the last delta, and
// following the preferred armband. And the two parameter sources over a
// settings store of the test's own.

#include "apps/DeltaPositionPointerController.h"
#include "apps/FixedAccelMouseMoverParameterSource.h"
#include "apps/MousePointerController.h"
#include "apps/OverlayPointerController.h"
#include "apps/PositionPointerController.h"
#include "apps/PreferencesMouseMoverParameterSource.h"
#include "bridge/OrientationMapper.h"
#include "bridge/agents/ISystemOverlay.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/DefaultInputBackend.h"
#include "bridge/platform/RecordingBackend.h"
#include "bridge/platform/SystemMouse.h"
#include "services/Preferences.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/bridge/support/FixedParameterSource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;

// Feeds pointer controllers by emitting orientation and gyroscope signals straight from a QVav
// built on a fake device, and compares where they end up with the sum a separate OrientationMapper
// gives for the same samples. The fixture clears the process-wide ActiveOrvs and installs a
// RecordingBackend before each test, so cursor moves become a list of events. An armband must be
// registered in ActiveOrvs before its samples reach a controller, and the controller must be
// active before they move it. The parameter source tests share two other process-wide objects, the
// QSettings store and the Preferences singleton, and leave both reset when they finish.
appstest::TestDisplay appstest::testDisplay()
{
    // The defaults are enough: positions and recorded events are checked here, not pixels.
    return TestDisplay{};
}

namespace {

// The overlay's position rules without windows.
class PositionOnlyOverlay : public ISystemOverlay {
public:
    void setPointerVisible(bool, bool) override {}
    void setPosition(float x, float y) override
    {
        // Clamped to 0..1, so 1.3 becomes 1.0 and -0.2 becomes 0.0. The order of the arguments
        // matters for a NaN: std::max returns its first argument when the comparison is false, so
        // a NaN ends up as 0.
        x_ = std::min(1.0f, std::max(0.0f, x));
        y_ = std::min(1.0f, std::max(0.0f, y));
    }
    void setZoomCenter(float, float) override {}
    // Reports success for whatever is asked, although zoomFactor() stays at 1.0; only x_ and y_
    // carry state in this class.
    bool setZoomFactor(float, bool) override { return true; }
    void setPointerColor(const QColor&) override {}
    float x() const override { return x_; }
    float y() const override { return y_; }
    bool pointerVisible() const override { return false; }
    bool tailVisible() const override { return false; }
    float zoomCenterX() const override { return 0.5f; }
    float zoomCenterY() const override { return 0.5f; }
    float zoomFactor() const override { return 1.0f; }
    bool isZoomAnimating() const override { return false; }

private:
    float x_ = 0.5f;
    float y_ = 0.5f;
};

// The caller owns the armband, while ActiveOrvs is handed just the raw pointer. Tests with two
// armbands need different addresses, because the preferred one is chosen by address.
std::unique_ptr<QVav> makeVav(std::uint64_t mac)
{
    auto vav = std::make_unique<QVav>(nullptr, bridgetest::FakeVavDevice::make(mac), vav::FirmwareVersion{});
    // Set by hand, since no hub reports a connection here.
    vav->setConnected(1);
    return vav;
}

// A turn of the arm: orientation tilted a little, then the gyroscope.
struct Sample {
    QQuaternion orientation;
    // Pitch rate in y and yaw rate in z; turn() leaves x, the rate about the forearm, at zero.
    QVector3D gyroscope;
};

// The rates stay constant while the orientation's yaw angle grows by one degree per sample: with a
// count of 12 it runs from 10 to 21 degrees at a fixed pitch of 5. The mapper thus gets a new
// reference each time.
std::vector<Sample> turn(float yawRate, float pitchRate, int count)
{
    std::vector<Sample> samples;
    for (int i = 0; i < count; ++i) {
        samples.push_back({QQuaternion::fromEulerAngles(5.0f, 10.0f + static_cast<float>(i), 0.0f),
                           QVector3D(0.0f, pitchRate, yawRate)});
    }
    return samples;
}

// Emitting runs the connected slots before the call returns, which is why the tests can check
// positions right after feed() without an event loop.
void feed(QVav& vav, const std::vector<Sample>& samples)
{
    for (const Sample& s : samples) {
        // The orientation goes first, because it is the reference for the reading that follows. In
        // the other order each reading would be mapped against the orientation of the sample
        // before.
        Q_EMIT vav.orientationReceived(0, s.orientation);
        Q_EMIT vav.gyroscopeReceived(0, s.gyroscope);
    }
}

// What the mapper makes of the samples, summed: the motion a controller
// must apply.
QVector2D expectedMotion(IMouseMoverParameterSource& source, const std::vector<Sample>& samples, bool towardWrist)
{
    // A new mapper has no remainders yet, just like the one in a controller that has heard no
    // samples. The result can only match a controller in that state.
    OrientationMapper mapper(&source);
    mapper.setPositiveXAxis(towardWrist);
    QVector2D sum;
    for (const Sample& s : samples) {
        mapper.setReference(s.orientation);
        mapper.map(s.gyroscope);
        // delta() covers the last map() call alone, so it has to be added up inside the loop.
        sum += mapper.delta();
    }
    return sum;
}

// The parameter source and the outputs are members so that they outlive the controllers a test
// body creates on top of them.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The instance is shared by the whole process; an armband left from another test could
        // otherwise be the one followed.
        ActiveOrvs::instance().clear();
        setDefaultInputBackend(&backend);
        // Given as left, top, right and bottom edges: a screen of 1000 by 800 with its centre at
        // 500, 400.
        backend.setScreenBounds({0.0f, 0.0f, 1000.0f, 800.0f});
        backend.setCursor(500.0f, 400.0f);
    }
    void TearDown() override
    {
        ActiveOrvs::instance().clear();
        // The backend is destroyed with the fixture, so the global pointer to it is taken back
        // first.
        setDefaultInputBackend(nullptr);
    }

    // Handed both to the controllers and to expectedMotion(), so the two sides map with the same
    // values.
    bridgetest::FixedParameterSource source{0.4f, 0.6f};
    RecordingBackend backend;
    // Takes the address of backend, which is therefore declared before it.
    SystemMouse mouse{&backend};
    PositionOnlyOverlay overlay;
};

TEST_F(ControllerTest, GyroscopeSamplesMoveEachControllerInItsOwnUnits)
{
    auto armband = makeVav(0x11);
    ActiveOrvs::instance().add(armband.get());
    const std::vector<Sample> samples = turn(40.0f, -25.0f, 12);
    // The false is the arm direction of an armband that was never synced, which is what makeVav()
    // returns.
    const QVector2D motion = expectedMotion(source, samples, false);
    // Without these two checks a motion near zero would let the cases below pass with controllers
    // that never move.
    ASSERT_GT(std::abs(motion.x()), 20.0f) << "the turn must move the pointer visibly";
    ASSERT_GT(std::abs(motion.y()), 10.0f);

    // Holds a factory rather than a controller, so that one controller exists at a time and each
    // starts with a mapper that has heard nothing.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<AbstractPointerController>()> make;
        // Position after the turn, from a start at the centre.
        QVector2D expected;
    };
    // A summed motion of 50 means 50 pixels for the mouse but 0.05 for the other three, which
    // divide both axes by 1000 whatever the screen measures.
    const std::vector<Case> cases = {
        {"mouse: pixels",
         [&] { return std::make_unique<MousePointerController>(&source, &mouse); },
         QVector2D(500.0f, 400.0f) + motion},
        {"overlay: thousandths of the screen",
         [&] { return std::make_unique<OverlayPointerController>(&source, &overlay); },
         QVector2D(0.5f, 0.5f) + motion / 1000.0f},
        {"position: thousandths of the box",
         [&] { return std::make_unique<PositionPointerController>(&source); },
         QVector2D(0.5f, 0.5f) + motion / 1000.0f},
        {"delta position: as the box",
         [&] { return std::make_unique<DeltaPositionPointerController>(&source); },
         QVector2D(0.5f, 0.5f) + motion / 1000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AbstractPointerController> controller = c.make();
        // Centred before the spy is attached: center() emits positionUpdated too, and would make
        // the count 13 instead of 12.
        controller->center();
        controller->setActive(true);
        QSignalSpy updates(controller.get(), &AbstractPointerController::positionUpdated);
        feed(*armband, samples);
        EXPECT_EQ(updates.count(), static_cast<int>(samples.size()));
        // In the controllers that divide by 1000, this tolerance is a tenth of one mapper unit, so
        // a single lost unit would show.
        EXPECT_NEAR(controller->x(), c.expected.x(), 1e-4f);
        EXPECT_NEAR(controller->y(), c.expected.y(), 1e-4f);
        // Reads the value by its property name through Qt's meta-object system, the way QML gets
        // at it.
        EXPECT_NEAR(controller->property("x").toFloat(), c.expected.x(), 1e-4f);
    }
}

TEST_F(ControllerTest, InactiveControllersMoveNothingButStillTakePositions)
{
    auto armband = makeVav(0x12);
    ActiveOrvs::instance().add(armband.get());
    MousePointerController mouseController(&source, &mouse);
    OverlayPointerController overlayController(&source, &overlay);
    // Drops what was recorded up to here, so the list compared after the loop holds just the moves
    // made in it.
    backend.clearEvents();
    // Both controllers exist during the whole loop and follow the same armband, so each of them
    // hears both turns. The remainder check further down depends on that.
    for (AbstractPointerController* controller :
         std::vector<AbstractPointerController*>{&mouseController, &overlayController}) {
        SCOPED_TRACE(controller->metaObject()->className());
        EXPECT_FALSE(controller->active());
        QSignalSpy updates(controller, &AbstractPointerController::positionUpdated);
        const float x = controller->x();
        const float y = controller->y();
        feed(*armband, turn(60.0f, 30.0f, 10));
        EXPECT_EQ(updates.count(), 0);
        EXPECT_FLOAT_EQ(controller->x(), x);
        EXPECT_FLOAT_EQ(controller->y(), y);

        // Positions are set in fractions of the screen even for the mouse, whose x() and y() are
        // pixels: 0.25 of 1000 and 0.75 of 800 give the 250 and 600 expected below.
        controller->setPosition(0.25f, 0.75f);
        controller->center();
        EXPECT_EQ(updates.count(), 2) << "setPosition and center emit, active or not";
    }
    // The mouse lands in the middle of the primary screen as the backend
    // reports it, in the primary screen's own coordinates.
    EXPECT_THAT(backend.events(), ElementsAre("moveTo 250 600", "moveTo 500 400"));
    EXPECT_FLOAT_EQ(overlay.x(), 0.5f);

    // The mapper kept running while inactive: its remainders are those of a
    // mapper that saw every sample.
    mouseController.setActive(true);
    backend.clearEvents();
    // A slow turn, where the fraction left over from earlier samples can decide how far the
    // pointer goes.
    const std::vector<Sample> more = turn(3.0f, 0.0f, 5);
    // Both controllers above saw the same turn fed twice.
    std::vector<Sample> withoutMore = turn(60.0f, 30.0f, 10);
    // Copied first, because a vector's own range must not be inserted into itself.
    const std::vector<Sample> again = withoutMore;
    withoutMore.insert(withoutMore.end(), again.begin(), again.end());
    std::vector<Sample> all = withoutMore;
    all.insert(all.end(), more.begin(), more.end());
    // The share of the last 5 samples: the sum over all 25 minus the sum over the first 20. A new
    // mapper fed just those 5 would lack the remainders the controller has carried over.
    const QVector2D expected = expectedMotion(source, all, false) - expectedMotion(source, withoutMore, false);
    const float before = mouseController.x();
    feed(*armband, more);
    EXPECT_NEAR(mouseController.x() - before, expected.x(), 1e-4f);
}

TEST_F(ControllerTest, CentreUsesThePrimaryScreenWhereverItSits)
{
    // A primary output right of another one: the backend reports its bounds
    // in root coordinates; the mouse's coordinates count from its corner.
    backend.setScreenBounds({1920.0f, 200.0f, 3200.0f, 1224.0f});
    // The expected 640 and 512 are half the width and height, (3200 - 1920) / 2 and (1224 - 200) /
    // 2, without the corner's 1920 and 200 added.
    MousePointerController controller(&source, &mouse);
    backend.clearEvents();
    controller.center();
    EXPECT_THAT(backend.events(), ElementsAre("moveTo 640 512"));
}

TEST_F(ControllerTest, TheBoxClampsAndTheDeltaResetsOnSetPosition)
{
    auto armband = makeVav(0x13);
    ActiveOrvs::instance().add(armband.get());
    DeltaPositionPointerController controller(&source);
    controller.setActive(true);
    controller.center();
    // A negative yaw rate pushes x up and a positive pitch rate pushes y down, so this turn ends
    // in the corner at 1, 0.
    feed(*armband, turn(-900.0f, 900.0f, 30));
    EXPECT_FLOAT_EQ(controller.x(), 1.0f) << "a huge turn stops at the box's edge";
    EXPECT_FLOAT_EQ(controller.y(), 0.0f);

    // The positive yaw rate leads away from the edge at x = 1, so the clamp does not swallow this
    // step and a delta remains to be seen.
    feed(*armband, turn(30.0f, 0.0f, 1));
    EXPECT_NE(controller.lastDelta(), QVector2D(0.0f, 0.0f)) << "the delta applied by the last sample";

    controller.setPosition(0.2f, 0.3f);
    EXPECT_EQ(controller.lastDelta(), QVector2D(0.0f, 0.0f));
    EXPECT_FLOAT_EQ(controller.x(), 0.2f);
    EXPECT_FLOAT_EQ(controller.y(), 0.3f);
    // Each value leaves the box on a different side: -1 is raised to 0 and 4 is lowered to 1.
    controller.setPosition(-1.0f, 4.0f);
    EXPECT_FLOAT_EQ(controller.x(), 0.0f);
    EXPECT_FLOAT_EQ(controller.y(), 1.0f);
}

TEST_F(ControllerTest, ControllersFollowThePreferredArmbandAndItsArmDirection)
{
    auto first = makeVav(0x21);
    auto second = makeVav(0x22);
    ActiveOrvs::instance().add(first.get());
    // Adding a second armband does not change the preferred one, which is still the first.
    ActiveOrvs::instance().add(second.get());
    PositionPointerController controller(&source);
    controller.setActive(true);
    controller.center();

    const std::vector<Sample> samples = turn(50.0f, 20.0f, 8);
    feed(*second, samples);
    EXPECT_FLOAT_EQ(controller.x(), 0.5f) << "not the preferred armband";

    // The second armband, synced with +x toward the wrist, becomes preferred:
    // the first one's samples no longer count, the second one's do, mapped
    // with its arm direction.
    second->setArmSynced(0, vav::Arm::Right, vav::XDirection::TowardWrist, 0.0f, vav::WarmupState::Warm);
    ActiveOrvs::instance().setPreferredMacAddress(0x22);
    feed(*first, samples);
    EXPECT_FLOAT_EQ(controller.x(), 0.5f);
    feed(*second, samples);
    // A new mapper is the right comparison: both earlier turns came from the armband that was not
    // preferred at the time, so the controller's mapper had not heard them.
    const QVector2D towardWrist = expectedMotion(source, samples, true);
    EXPECT_NEAR(controller.x(), 0.5f + towardWrist.x() / 1000.0f, 1e-4f);
    EXPECT_NEAR(controller.y(), 0.5f + towardWrist.y() / 1000.0f, 1e-4f);

    // Unsynced, the flag drops back to false; the mapper carries its
    // sub-pixel remainders over from the samples before.
    controller.center();
    second->setArmUnsynced(0);
    feed(*second, samples);
    std::vector<Sample> both = samples;
    both.insert(both.end(), samples.begin(), samples.end());
    // expectedMotion() keeps one arm direction throughout, so this mapper is driven by hand: 8
    // samples toward the wrist, then the same 8 with the flag off. Just the second half is summed,
    // because center() put the position back in between.
    OrientationMapper mirror(&source);
    QVector2D unsynced;
    for (std::size_t i = 0; i < both.size(); ++i) {
        mirror.setPositiveXAxis(i < samples.size());
        mirror.setReference(both[i].orientation);
        mirror.map(both[i].gyroscope);
        if (i >= samples.size())
            unsynced += mirror.delta();
    }
    // Two mapper units are 0.002 in the box, twenty times the tolerance below, so a controller
    // that kept the old direction would fail.
    ASSERT_GT((unsynced - towardWrist).length(), 2.0f) << "the direction must make a difference for this check";
    EXPECT_NEAR(controller.x(), 0.5f + unsynced.x() / 1000.0f, 1e-4f);
    EXPECT_NEAR(controller.y(), 0.5f + unsynced.y() / 1000.0f, 1e-4f);

    // No armband at all: nothing to follow, nothing moves.
    ActiveOrvs::instance().clear();
    controller.center();
    feed(*second, samples);
    EXPECT_FLOAT_EQ(controller.x(), 0.5f);
}

TEST(ParameterSourceTest, PreferencesAreReadFromTheStoreWithTheirDefaults)
{
    // Comes before the first QSettings object, because the next line erases whatever store that
    // object opens.
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
    PreferencesMouseMoverParameterSource preferences;
    // Fixes the acceleration alone; the sensitivity still comes from the preferences, as the last
    // check in the loop shows.
    FixedAccelMouseMoverParameterSource fixed(0.0f);

    // An invalid QVariant means that the key is left out of the store.
    struct Case {
        const char* name;
        QVariant acceleration;
        QVariant sensitivity;
        float wantAcceleration;
        float wantSensitivity;
    };
    const std::vector<Case> cases = {
        {"missing keys give the defaults", QVariant(), QVariant(), 0.3f, 0.5f},
        {"stored values", 0.8, 0.1, 0.8f, 0.1f},
        {"stored as text, as an INI file keeps them", QStringLiteral("0.65"), QStringLiteral("0.25"), 0.65f, 0.25f},
        {"out of range is passed on for the mapper to clamp", 1.7, -0.2, 1.7f, -0.2f},
        {"unreadable text gives the default", QStringLiteral("fast"), QStringLiteral("slow"), 0.3f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block destroys the settings object, which writes its changes out, before
            // Preferences rereads the store.
            QSettings settings;
            // Both keys go first, or a case without a value would find the one stored by the case
            // before.
            settings.remove(QStringLiteral("mouseAcceleration"));
            settings.remove(QStringLiteral("mouseSensitivity"));
            if (c.acceleration.isValid())
                settings.setValue(QStringLiteral("mouseAcceleration"), c.acceleration);
            if (c.sensitivity.isValid())
                settings.setValue(QStringLiteral("mouseSensitivity"), c.sensitivity);
        }
        // Needed because the values are kept in memory and a direct write to the store does not
        // update them.
        Preferences::instance().reread();
        EXPECT_FLOAT_EQ(preferences.acceleration(), c.wantAcceleration);
        EXPECT_FLOAT_EQ(preferences.sensitivity(), c.wantSensitivity);
        EXPECT_FLOAT_EQ(fixed.acceleration(), 0.0f);
        EXPECT_FLOAT_EQ(fixed.sensitivity(), c.wantSensitivity);
    }
    QSettings().clear();
    Preferences::instance().reread();
}

// Every controller reads both values on every motion sample: they come from
// memory, not from the settings store, and follow the preferences' changes.
TEST(ParameterSourceTest, PreferencesAreKeptInMemoryAndFollowTheirChanges)
{
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
    Preferences& store = Preferences::instance();
    // The singleton may still hold values from an earlier test, so clearing the store is not
    // enough.
    store.reread();
    PreferencesMouseMoverParameterSource preferences;
    FixedAccelMouseMoverParameterSource fixed(0.0f);
    EXPECT_FLOAT_EQ(preferences.acceleration(), 0.3f);
    EXPECT_FLOAT_EQ(preferences.sensitivity(), 0.5f);

    // Written behind the preferences' back: not read per sample.
    QSettings().setValue(QStringLiteral("mouseAcceleration"), 0.9);
    // Both keys now differ from the values in memory, 0.9 against 0.3 and 0.5, so a read that went
    // to the store would show.
    QSettings().setValue(QStringLiteral("mouseSensitivity"), 0.9);
    EXPECT_FLOAT_EQ(preferences.acceleration(), 0.3f) << "read from the store on a motion sample";
    EXPECT_FLOAT_EQ(preferences.sensitivity(), 0.5f);

    // As the preferences window writes them.
    store.setMouseAcceleration(0.45f);
    // The setters change the value in memory as well, so both sources see it without a reread().
    store.setMouseSensitivity(0.8f);
    EXPECT_FLOAT_EQ(preferences.acceleration(), 0.45f);
    EXPECT_FLOAT_EQ(preferences.sensitivity(), 0.8f);
    EXPECT_FLOAT_EQ(fixed.sensitivity(), 0.8f);
    // Writing what the store already holds keeps the kept value in step too.
    QSettings().setValue(QStringLiteral("mouseSensitivity"), 0.6);
    // Memory still holds 0.8 while the store already has 0.6. A setter that compared with the
    // store alone and returned early would leave the 0.8 in place.
    store.setMouseSensitivity(0.6f);
    EXPECT_FLOAT_EQ(preferences.sensitivity(), 0.6f);
    QSettings().clear();
    store.reread();
}

} // namespace
