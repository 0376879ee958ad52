// The gesture overlay's badges on a real X server with a compositing manager:
// where they stand for given screens, how they move when armbands come and go,
// the force-hide count, parking off screen, and what the screen shows.

#include "apps/GestureOverlay.h"
#include "apps/GestureOverlayWindow.h"
#include "apps/ScreenAreas.h"
#include "apps/SystemOverlay.h"
#include "apps/gestures/AdvancedGestureProvider.h"
#include "bridge/control/ActiveOrvs.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "services/PairedOrvs.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/PatternWindow.h"
#include "tests/apps/support/QuickWindowTestSupport.h"
#include "tests/usage/CapturingReporter.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

using appstest::eventually;
using appstest::makeArmband;
using appstest::TestArmband;

// Checks the badge windows at three levels, all on a virtual X server of 1280 by 800 pixels with a
// compositing manager. The first fixture gives the overlay made-up screen areas and compares
// window positions, the second looks inside a badge's QML, and the last test reads pixels from the
// real screen. In each, an armband is entered in an ActiveOrvs list and then announced to the
// overlay, which makes its badge. Badges slide and repaint over time, so most visual checks poll
// until they hold. Both fixtures and the last test end by requiring that QML printed no messages.
appstest::TestDisplay appstest::testDisplay()
{
    TestDisplay display;
    display.xvfb.screens = {"1280x800x24"};
    display.xvfb.compositor = true;
    return display;
}

namespace {

// The size of a badge window without the warm-up panel. The height is also the distance between
// two badges in the column.
constexpr int kWidth = 145;
constexpr int kHeight = 140;

// Lets a test decide the screens. The overlay reads the areas through the two getters and hears of
// a new layout through changed().
class FakeScreenAreas : public ScreenAreas {
public:
    // The work area ends 30 pixels above the bottom of the screen, so a badge placed by the full
    // screen instead would be found out.
    QList<QRect> areas{QRect(0, 0, 1280, 770)};
    QRect all{0, 0, 1280, 800};

    QList<QRect> availableGeometries() const override { return areas; }
    QRect virtualGeometry() const override { return all; }
    void change(QList<QRect> newAreas, QRect newAll)
    {
        // Both values are stored before the signal, so a slot that reads them back gets a matching
        // pair. Assigning to a member directly changes the answer without telling the overlay.
        areas = std::move(newAreas);
        all = newAll;
        Q_EMIT changed();
    }
};

class GestureOverlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { appstest::isolateSettingsAndWatchQml(); }

    void SetUp() override
    {
        // No usage reporter and no gesture provider: these tests only concern which windows exist
        // and where they are.
        overlay = std::make_unique<GestureOverlay>(nullptr, nullptr, &screens, &orvs);
    }

    void TearDown() override
    {
        overlay.reset();
        // Badges that left are deleted through the event loop. Sending the deferred deletes here
        // runs them inside this test, so that their QML messages are caught by the check that
        // follows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(appstest::takeQmlMessages(), QStringList());
    }

    // The armband is entered in the list before the overlay is told of it. With connected false it
    // is only listed, never announced. The returned pointer stays valid when the vector grows,
    // because the QVav itself is held by pointer.
    QVav* connect(std::uint64_t mac, bool connected = true)
    {
        armbands.push_back(makeArmband(mac, connected));
        QVav* vav = armbands.back().vav.get();
        orvs.add(vav);
        if (connected)
            overlay->onArmbandConnected(*vav);
        return vav;
    }

    // Listed in the overlay's own order, which for armbands connected one after another is the
    // lowest badge first.
    std::vector<QPoint> positions() const
    {
        std::vector<QPoint> list;
        for (GestureOverlayWindow* window : overlay->windows())
            list.push_back(window->position());
        return list;
    }

    // The column's place for the i-th window (1 = bottom) in `area`.
    static QPoint slot(const QRect& area, int i)
    {
        // QRect's right() and bottom() are the last pixels inside, hence the + 1. For the default
        // area, right() is 1279 and x is 1279 - 145 + 1 = 1135, so the window covers 1135 to 1279.
        // The lowest badge's top is at 769 - 140 - kBottomGap, the next one's 140 higher.
        return QPoint(area.right() - kWidth + 1, area.bottom() - i * kHeight - GestureOverlay::kBottomGap);
    }

    // The whole list has to match, so a missing, extra or swapped window fails as well. The long
    // limit leaves time for the slide on a slow machine.
    bool settlesAt(const std::vector<QPoint>& wanted)
    {
        return eventually([&] { return positions() == wanted; }, std::chrono::seconds(20));
    }

    // The overlay is declared last because it is given pointers to the screens and the list, and
    // it has to be gone before them.
    FakeScreenAreas screens;
    ActiveOrvs orvs;
    std::vector<TestArmband> armbands;
    std::unique_ptr<GestureOverlay> overlay;
};

TEST_F(GestureOverlayTest, BadgesStackFromTheBottomRightAndTheUpperSlidesDownWhenTheLowerLeaves)
{
    QVav* lower = connect(0x0a);
    connect(0x0b);
    ASSERT_EQ(overlay->windows().size(), 2u);
    const QRect area = screens.areas.first();
    for (GestureOverlayWindow* window : overlay->windows())
        EXPECT_EQ(window->size(), QSize(kWidth, kHeight));
    // Waits for both badges to arrive before the lower one leaves, so the second wait really
    // watches the upper one move.
    EXPECT_TRUE(settlesAt({slot(area, 1), slot(area, 2)}));

    // Tells the overlay only; the QVav's own state is left as it was.
    overlay->onVavDisconnected(*lower);
    ASSERT_EQ(overlay->windows().size(), 1u);
    EXPECT_EQ(overlay->windows().front()->macAddress(), 0x0bu);
    EXPECT_TRUE(settlesAt({slot(area, 1)})) << "the remaining badge did not slide down";
}

// A badge that left waits for the event loop to be deleted; when the overlay
// goes first (at exit), the badge goes with it and an armband that goes
// later finds no overlay to call into.
TEST_F(GestureOverlayTest, BadgesThatLeftGoWithTheOverlayBeforeTheirArmbands)
{
    QVav* leaving = connect(0x0c);
    connect(0x0d);
    // The window leaves the overlay's list at once but still waits for its deletion, and no event
    // loop runs before the overlay is reset.
    overlay->onVavDisconnected(*leaving);
    overlay->onArmbandConnected(*armbands.back().vav); // a second badge replaces the first
    overlay.reset();
    // allWindows() also finds windows that the overlay no longer lists, such as the one that left
    // and the one that was replaced.
    const QWindowList windows = QGuiApplication::allWindows();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                            [](QWindow* w) { return qobject_cast<GestureOverlayWindow*>(w) != nullptr; }),
              0);
    // Destroys the armbands after the overlay, so a connection left behind would now call into a
    // dead object.
    armbands.clear();
}

// The count goes 0, 2, 1, 0 through the calls, and the signal comes only when it leaves 0 and when
// it returns there.
TEST_F(GestureOverlayTest, ForceHideIsCountedAndOnlyConnectedArmbandsComeBack)
{
    QSignalSpy changes(overlay.get(), &GestureOverlay::shouldForceHideWindowsChanged);
    connect(0x01);

    // A false at 0 must not take the count to -1: the two trues would then reach only 1, and a
    // single false would show the badges again.
    overlay->setShouldForceHideWindows(false); // at 0: nothing
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(overlay->shouldForceHideWindows());

    overlay->setShouldForceHideWindows(true);
    overlay->setShouldForceHideWindows(true);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toBool(), true);
    EXPECT_EQ(overlay->windows().size(), 1u) << "force-hiding keeps the windows";

    connect(0x02);                 // connects while hidden: no window yet
    connect(0x03, false);          // registered, never connected
    EXPECT_EQ(overlay->windows().size(), 1u);

    overlay->setShouldForceHideWindows(false);
    EXPECT_EQ(changes.count(), 1) << "two trues need two falses";
    EXPECT_TRUE(overlay->shouldForceHideWindows());

    overlay->setShouldForceHideWindows(false);
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(1).at(0).toBool(), false);
    // The window kept through the hiding comes first, followed by the one made when the hiding
    // ended.
    std::vector<std::uint64_t> macs;
    for (GestureOverlayWindow* window : overlay->windows())
        macs.push_back(window->macAddress());
    EXPECT_EQ(macs, (std::vector<std::uint64_t>{0x01, 0x02})) << "a disconnected armband must get no badge";
}

TEST_F(GestureOverlayTest, ThePreferenceRemovesAndAddsBadgesForConnectedArmbandsOnly)
{
    // This list is shared by the whole process and outlasts the test. The tests use different
    // addresses, and this one puts its preference back at the end.
    PairedOrvs& paired = PairedOrvs::instance();
    for (std::uint64_t mac : {0x11u, 0x12u})
        paired.addArmband(mac, vav::FirmwareVersion{1, 5, 1970, 2});
    QVav* connected = connect(0x11);
    QVav* gone = connect(0x12);
    // Both steps are needed: the first changes the state the overlay looks at when the preference
    // changes later, the second removes the badge now.
    gone->setDisconnected(2);
    overlay->onVavDisconnected(*gone);
    ASSERT_EQ(overlay->windows().size(), 1u);

    paired.setShowVavGestures(0x11, false);
    EXPECT_TRUE(overlay->windows().empty());
    // Switched off and then on, so that there is a real change to on for an armband that is no
    // longer connected.
    paired.setShowVavGestures(0x12, false);
    paired.setShowVavGestures(0x12, true);
    EXPECT_TRUE(overlay->windows().empty()) << "a badge for a disconnected armband";

    paired.setShowVavGestures(0x11, true);
    ASSERT_EQ(overlay->windows().size(), 1u);
    EXPECT_EQ(overlay->windows().front()->macAddress(), connected->macAddress());

    // With the preference off, connecting again makes no badge either.
    paired.setShowVavGestures(0x11, false);
    // The armband is still connected, so this plays a second announcement, which has to respect
    // the preference too.
    overlay->onArmbandConnected(*connected);
    EXPECT_TRUE(overlay->windows().empty());
    // Restores the stored preference for anything that uses this address afterwards.
    paired.setShowVavGestures(0x11, true);
}

// Hidden windows are moved beyond the right edge of the whole desktop rather than unmapped. For
// 1280 pixels that is x = 1289, but for 40000 it is held at 32767, the largest signed 16-bit
// value.
TEST_F(GestureOverlayTest, ParkingStaysInsideTheSixteenBitRangeOfXCoordinates)
{
    struct Case {
        const char* name;
        QRect all;
        int parkedX;
    };
    const Case cases[] = {
        {"one screen", QRect(0, 0, 1280, 800), 1289},
        {"wide desktop", QRect(0, 0, 40000, 800), 32767},
    };
    connect(0x21);
    GestureOverlayWindow* window = overlay->windows().front();
    const QRect area = screens.areas.first();
    // Lets the slide finish first, since a running animation could still change x between a call
    // and its check.
    ASSERT_TRUE(settlesAt({slot(area, 1)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set without changed(), so the column is not laid out again; the new width matters only
        // when the window is next parked.
        screens.all = c.all;
        overlay->setWindowVisibility(0x21, false);
        EXPECT_EQ(window->x(), c.parkedX);
        overlay->setWindowVisibility(0x21, true);
        // That is 1279 - 145 = 1134, where the settled column stands at 1135.
        EXPECT_EQ(window->x(), area.right() - kWidth) << "shown one pixel left of the column";

        // A zoom parks the badges while the screen is being read and brings them back once it has
        // begun, with the same two positions as hiding and showing.
        overlay->willBeginZoom();
        EXPECT_EQ(window->x(), c.parkedX);
        overlay->didBeginZoom();
        EXPECT_EQ(window->x(), area.right() - kWidth);
    }

    // Asking to be shown while force-hidden still parks the window.
    overlay->setShouldForceHideWindows(true);
    overlay->setWindowVisibility(0x21, true);
    EXPECT_EQ(window->x(), screens.parkingX());
    overlay->setShouldForceHideWindows(false);
}

TEST_F(GestureOverlayTest, NextScreenAlternatesBetweenTwoScreensAndStaysOnOne)
{
    connect(0x31);
    const QRect first = screens.areas.first();
    ASSERT_TRUE(settlesAt({slot(first, 1)}));

    overlay->moveToNextScreen();
    EXPECT_EQ(overlay->screenIndex(), 0) << "one screen";
    // With one screen the next screen is the same one, and the badge must not have moved.
    EXPECT_EQ(positions(), (std::vector<QPoint>{slot(first, 1)}));

    const QRect second(1280, 0, 1024, 740);
    // The second screen continues to the right of the first and is less tall: its last pixels are
    // x = 2303 and y = 739, so both coordinates of the badge have to be worked out anew.
    screens.change({first, second}, QRect(0, 0, 2304, 800));
    overlay->moveToNextScreen();
    EXPECT_EQ(overlay->screenIndex(), 1);
    // Compared directly instead of with settlesAt(), so a badge that slides across to the other
    // screen would fail.
    EXPECT_EQ(positions(), (std::vector<QPoint>{slot(second, 1)})) << "not moved at once";
    overlay->moveToNextScreen();
    EXPECT_EQ(overlay->screenIndex(), 0);
    // Leaves the index at 1, which no longer exists once only one screen is reported.
    overlay->moveToNextScreen();

    // The second screen goes away: the index wraps and the badge follows.
    screens.change({QRect(0, 0, 1280, 700)}, QRect(0, 0, 1280, 800));
    EXPECT_EQ(overlay->screenIndex(), 0);
    // The remaining area is also 70 pixels shorter, so the badge has to follow the new bottom edge
    // at once.
    EXPECT_EQ(positions(), (std::vector<QPoint>{slot(QRect(0, 0, 1280, 700), 1)}));
}

TEST_F(GestureOverlayTest, ALockedSyncedArmbandHidesWhenThePreferenceSaysSo)
{
    PairedOrvs::instance().addArmband(0x41, vav::FirmwareVersion{1, 5, 1970, 2});
    // Starts with hiding off, so that the later change of the preference is what hides a badge
    // that is already locked.
    PairedOrvs::instance().setHideOverlayWhenLocked(0x41, false);
    QVav* vav = connect(0x41);
    GestureOverlayWindow* window = overlay->windows().front();
    EXPECT_TRUE(eventually([&] { return window->showsContent(); })) << "an unsynced armband shows the prompt";

    // Being synced matters here: an unsynced armband keeps showing its prompt, so locking alone
    // would not be enough.
    vav->setArmSynced(3, vav::Arm::Right, vav::XDirection::TowardWrist, 0.0f, vav::WarmupState::Warm);
    vav->setLocked(4);
    PairedOrvs::instance().setHideOverlayWhenLocked(0x41, true);
    // The "synced" message lingers 1800 ms, then the badge slides out and parks.
    EXPECT_TRUE(eventually([&] { return !window->showsContent() && window->x() == screens.parkingX(); },
                           std::chrono::seconds(6)));

    vav->setUnlocked(5);
    // Only requires the badge to have left its parking place; the column's exact position is
    // checked in other tests.
    EXPECT_TRUE(eventually([&] { return window->showsContent() && window->x() < screens.parkingX(); }));
}

// --- One badge's QML --------------------------------------------------------

class BadgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { appstest::isolateSettingsAndWatchQml(); }

    void SetUp() override
    {
        // Unlike the fixture above, this overlay gets a usage reporter and a gesture provider,
        // whose signals the tests emit themselves.
        overlay = std::make_unique<GestureOverlay>(&usage, &provider, &screens, &orvs);
        overlay->setJumpToCalibrationTab([this](std::uint64_t mac) { jumps.push_back(mac); });
    }

    void TearDown() override
    {
        // The overlay goes before the armbands it shows. The deferred deletes then run before the
        // messages are read, so warnings from a badge being torn down count too.
        overlay.reset();
        armbands.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(appstest::takeQmlMessages(), QStringList());
    }

    // An armband with its badge, which has slid in.
    GestureOverlayWindow* badgeFor(std::uint64_t mac, std::uint16_t classifierType = 0)
    {
        armbands.push_back(makeArmband(mac));
        // Set before the overlay hears of the armband, so the badge is built with this classifier
        // from the start.
        armbands.back().device->classifierType = classifierType;
        QVav* vav = armbands.back().vav.get();
        orvs.add(vav);
        overlay->onArmbandConnected(*vav);
        GestureOverlayWindow* window = overlay->windows().back();
        // Content at x = 0 means the slide has ended; a click before that would miss its target.
        // EXPECT is used because a function that returns a value cannot contain ASSERT.
        EXPECT_TRUE(eventually([&] { return window->showsContent() && item(window, "content")->x() == 0; }));
        return window;
    }
    // Looks the item up by its objectName and gives null when there is none, so callers check the
    // result where a missing item would mislead.
    static QQuickItem* item(GestureOverlayWindow* window, const char* name)
    {
        return window->rootObject()->findChild<QQuickItem*>(QLatin1String(name));
    }
    static void click(GestureOverlayWindow* window, QQuickItem* target)
    {
        // The item's centre is converted to scene coordinates, which are the window's, because the
        // mouse event is sent to the window and not to the item.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    QStringList eventBodies() const
    {
        QStringList bodies;
        for (const auto& post : reporter.posts())
            bodies.append(QString::fromStdString(post.body));
        return bodies;
    }

    FakeScreenAreas screens;
    ActiveOrvs orvs;
    AdvancedGestureProvider provider;
    usagetest::CapturingReporter reporter;
    std::ostringstream echo;
    // Declared after the reporter and the stream it points to, and before the overlay that uses
    // it.
    VezUrezoraUsageReporter usage{&reporter, "00000000-0000-0000-0000-000000000000", true,
                                  UsageContext{"linux", "12", "1.0.1", "00000000-0000-0000-0000-000000000001"},
                                  &echo};
    std::vector<std::uint64_t> jumps;
    std::vector<TestArmband> armbands;
    std::unique_ptr<GestureOverlay> overlay;
};

// A cold armband shows the warm-up panel beside its badge; a warm-up that
// ends soon after the sync minimises it, the minimise button does too, and
// the icon beside the badge brings it back.
TEST_F(BadgeTest, TheWarmUpPanelWidensTheBadgeUntilAQuickResultOrTheUserMinimisesIt)
{
    GestureOverlayWindow* window = badgeFor(0x61);
    QVav* vav = armbands.back().vav.get();
    QQuickItem* panel = item(window, "warmupPanel");
    QQuickItem* icon = item(window, "warmupIcon");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(window->width(), kWidth);
    EXPECT_FALSE(panel->isVisible()) << "no panel before the sync";

    vav->setArmSynced(1, vav::Arm::Right, vav::XDirection::TowardWrist, 0.0f, vav::WarmupState::Cold);
    // The panel adds 190 pixels to the normal 145.
    EXPECT_TRUE(eventually([&] { return window->width() == 335; }));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(item(window, "content")->x(), 0) << "the widened content slid out of its window";
    // Declared outside the polling lambda so that a failure can save the last picture taken.
    QImage shot;
    EXPECT_TRUE(eventually([&] {
        shot = appstest::grabRoot(window->geometry());
        // The panel's dark box left of the badge.
        return appstest::countNear(shot, QRect(20, 40, 150, 60), QColor(0x13, 0x1d, 0x28), 40) > 3000;
    })) << appstest::saveScreenshot(shot, "gesture-badge-warm-up");
    appstest::saveScreenshot(shot, "gesture-badge-warm-up");
    // The window is at 1279 - 335 = 944, so it has grown to the left while its right edge stayed
    // in place.
    EXPECT_TRUE(eventually([&] { return window->x() == screens.areas.first().right() - 335; }))
        << "the wide badge keeps to the right edge";

    // Minimising by hand must be undone by the icon, while a quick result also removes the icon,
    // so both ways are tried in turn.
    click(window, item(window, "minimiseButton"));
    EXPECT_TRUE(eventually([&] { return window->width() == kWidth; })) << "the minimise button";
    EXPECT_TRUE(icon->isVisible()) << "no result yet: the icon stays to bring the panel back";
    click(window, icon);
    EXPECT_TRUE(eventually([&] { return window->width() == 335; })) << "the icon toggles the panel";

    // A result well within 5 s of the sync needs no panel, nor its icon.
    vav->setWarmupResult(2, vav::WarmupResult::Success);
    EXPECT_TRUE(eventually([&] { return window->width() == kWidth; }));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(icon->isVisible());

    // A new sync shows the panel again; a result long after it leaves it.
    vav->setArmSynced(3, vav::Arm::Right, vav::XDirection::TowardWrist, 0.0f, vav::WarmupState::Cold);
    EXPECT_TRUE(eventually([&] { return window->width() == 335; }));
    QElapsedTimer sinceSync;
    sinceSync.start();
    // Used as a plain wait that keeps the window working; the result is ignored. Ten seconds are
    // well past the 5 s within which a result closes the panel.
    eventually([&] { return sinceSync.elapsed() > 10000; }, std::chrono::seconds(12));
    vav->setWarmupResult(4, vav::WarmupResult::Success);
    // The condition is never true, so this waits the full 300 ms and gives a wrong minimising time
    // to show itself.
    eventually([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(window->width(), 335) << "a late result does not minimise the panel";
    EXPECT_TRUE(panel->isVisible());
}

// Twist progress and pose-hold dots follow the provider for the badge's own
// armband only, and go on cancel.
TEST_F(BadgeTest, AdvancedGesturesShowOnTheirOwnArmbandsBadgeOnly)
{
    // Two badges at once, so that each signal can be sent for the wrong armband first and then for
    // the right one.
    GestureOverlayWindow* own = badgeFor(0x71);
    GestureOverlayWindow* other = badgeFor(0x72);
    QQuickItem* twist = item(own, "twistProgress");
    QQuickItem* dots = item(own, "holdDots");
    ASSERT_NE(twist, nullptr);
    ASSERT_NE(dots, nullptr);
    // A dot counts as filled when its colour is fully opaque. Children without a colour property
    // give an invalid colour and are skipped.
    auto filledDots = [&](GestureOverlayWindow* window) {
        int filled = 0;
        for (QQuickItem* dot : item(window, "holdDots")->childItems()) {
            const QColor colour = dot->property("color").value<QColor>();
            if (colour.isValid() && colour.alpha() == 255)
                ++filled;
        }
        return filled;
    };
    // A missing knob gives -1 each time, which cannot pass the later check for more than middle +
    // 20.
    auto knobX = [&] {
        QQuickItem* knob = item(own, "twistKnob");
        return knob != nullptr ? knob->x() : -1.0;
    };

    Q_EMIT provider.began(AdvancedGestureType::FistTwistGesture, 0x72);
    EXPECT_FALSE(twist->isVisible()) << "another armband's twist";
    EXPECT_TRUE(item(other, "twistProgress")->isVisible());

    Q_EMIT provider.began(AdvancedGestureType::FistTwistGesture, 0x71);
    EXPECT_TRUE(twist->isVisible());
    // The knob's place before any progress, from which both directions are measured.
    const double middle = knobX();
    Q_EMIT provider.progressChanged(0.8f, AdvancedGestureType::FistTwistGesture, 0x72);
    EXPECT_EQ(knobX(), middle);
    Q_EMIT provider.progressChanged(0.8f, AdvancedGestureType::FistTwistGesture, 0x71);
    EXPECT_GT(knobX(), middle + 20) << "toward the zoom end";
    // Progress is signed: above zero moves the knob right, below zero moves it left, past the
    // middle it came from.
    Q_EMIT provider.progressChanged(-1.0f, AdvancedGestureType::FistTwistGesture, 0x71);
    EXPECT_LT(knobX(), middle - 20) << "toward the pointer end";
    Q_EMIT provider.cancelled(AdvancedGestureType::FistTwistGesture, 0x72);
    EXPECT_TRUE(twist->isVisible()) << "another armband's cancel";
    Q_EMIT provider.cancelled(AdvancedGestureType::FistTwistGesture, 0x71);
    EXPECT_FALSE(twist->isVisible());

    Q_EMIT provider.began(AdvancedGestureType::PoseHoldGesture, 0x71);
    EXPECT_TRUE(dots->isVisible());
    // Only one of the two displays is visible at a time.
    EXPECT_FALSE(twist->isVisible());
    EXPECT_EQ(filledDots(own), 0);
    // Two thirds of the way fills two of the three dots.
    Q_EMIT provider.progressChanged(2.0f / 3.0f, AdvancedGestureType::PoseHoldGesture, 0x71);
    EXPECT_EQ(filledDots(own), 2);
    // Had this been taken for the pose hold, all three dots would be filled.
    Q_EMIT provider.progressChanged(1.0f, AdvancedGestureType::FistTwistGesture, 0x71);
    EXPECT_EQ(filledDots(own), 2) << "progress of a gesture not shown";
    Q_EMIT provider.progressChanged(1.0f, AdvancedGestureType::PoseHoldGesture, 0x71);
    EXPECT_EQ(filledDots(own), 3);
    Q_EMIT provider.cancelled(AdvancedGestureType::PoseHoldGesture, 0x71);
    EXPECT_FALSE(dots->isVisible());
}

// A custom classifier rings the badge, which then opens the armband's
// calibration; a standard badge neither rings nor opens anything.
TEST_F(BadgeTest, ACustomClassifierRingsTheBadgeAndOpensTheCalibration)
{
    struct Case {
        const char* name;
        std::uint64_t mac;
        std::uint16_t classifier;
        QColor border;
        std::vector<std::uint64_t> jumps;
    };
    const Case cases[] = {
        {"standard", 0x81, 0, QColor(Qt::transparent), {}},
        {"custom", 0x82, 1, QColor(0xfa, 0xba, 0x31), {0x82}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Badges of earlier cases stay open, and only the jumps are cleared, so each case sees
        // just the effect of its own click.
        jumps.clear();
        GestureOverlayWindow* window = badgeFor(c.mac, c.classifier);
        QQuickItem* badge = item(window, "badge");
        ASSERT_NE(badge, nullptr);
        // The border is a grouped QML property, reached as an object of its own before its colour
        // can be read.
        EXPECT_EQ(badge->property("border").value<QObject*>()->property("color").value<QColor>(), c.border);
        click(window, badge);
        EXPECT_EQ(jumps, c.jumps);
    }

    // Switching the classifier changes the ring at once.
    QVav* standard = armbands.front().vav.get();
    // The device's answer is changed first and the QVav is told second. The check follows without
    // a wait, so the ring must change within that call.
    armbands.front().device->classifierType = 1;
    standard->setClassifier(1);
    QQuickItem* badge = item(overlay->windows().front(), "badge");
    EXPECT_EQ(badge->property("border").value<QObject*>()->property("color").value<QColor>(),
              QColor(0xfa, 0xba, 0x31));
}

// The panel's re-sync button asks the armband for the sync gesture again and
// reports it with the armband's texts.
TEST_F(BadgeTest, TheReSyncButtonAsksForTheSyncGestureAndIsReported)
{
    GestureOverlayWindow* window = badgeFor(0x00112233aa91);
    TestArmband& armband = armbands.back();
    // Gives the report a version text to carry, which is looked for below.
    armband.vav->setFirmwareVersion(vav::FirmwareVersion{1, 5, 1970, 2});
    armband.vav->setArmSynced(1, vav::Arm::Right, vav::XDirection::TowardWrist, 0.0f, vav::WarmupState::Cold);
    // The window may reach its width before the content has settled, and the click needs both.
    ASSERT_TRUE(eventually([&] { return window->width() == 335 && item(window, "content")->x() == 0; }));
    // Syncing has already sent commands and may have posted events; clearing both leaves only what
    // the button causes.
    armband.device->calls.clear();
    reporter.clear();

    click(window, item(window, "resyncButton"));
    // The exact list is required, so both the order of the three commands and the absence of
    // others are checked.
    EXPECT_EQ(armband.device->calls,
              (std::vector<std::string>{"setClassifierMode(0)", "setClassifierMode(1)", "notifyUserAction(0)"}));
    EXPECT_FALSE(armband.vav->armSynced()) << "the sync is forgotten until the gesture comes again";
    const QStringList bodies = eventBodies();
    ASSERT_EQ(bodies.size(), 1);
    EXPECT_TRUE(bodies.front().contains(QStringLiteral("\"WarmupUnsyncButtonClicked\""))) << bodies.front().toStdString();
    EXPECT_TRUE(bodies.front().contains(armband.vav->macAddressAsString())) << bodies.front().toStdString();
    EXPECT_TRUE(bodies.front().contains(armband.vav->firmwareVersionAsString())) << bodies.front().toStdString();
}

// What the X server shows: two badges in the corner of the real screen over
// a desktop, and a zoom under the compositing manager whose picture of the
// screen holds neither badge, scaled or not.
TEST(GestureOverlayScreenTest, TwoBadgesStackInTheCornerAndLeaveTheZoomPicture)
{
    appstest::isolateSettingsAndWatchQml();
    // Its colour at any point can be computed, which later makes it possible to tell what each
    // pixel of the zoomed picture should be.
    appstest::PatternWindow desktop;
    desktop.show();
    ActiveOrvs orvs;
    // Without given screen areas the overlay uses the real screen, so the expected places below
    // come from QGuiApplication.
    GestureOverlay overlay(nullptr, nullptr, nullptr, &orvs);
    SystemOverlay zoom;
    // These two connections are what take the badges off the screen before the zoom reads it and
    // put them back afterwards.
    QObject::connect(&zoom, &AbstractSystemOverlay::willBeginZoom, &overlay, &GestureOverlay::willBeginZoom);
    QObject::connect(&zoom, &AbstractSystemOverlay::didBeginZoom, &overlay, &GestureOverlay::didBeginZoom);
    std::vector<TestArmband> armbands;
    for (std::uint64_t mac : {0x51u, 0x52u}) {
        armbands.push_back(makeArmband(mac));
        orvs.add(armbands.back().vav.get());
        overlay.onArmbandConnected(*armbands.back().vav);
    }
    // The lower badge keeps the sync prompt, the upper one shows a pose.
    armbands[1].vav->setArmSynced(3, vav::Arm::Left, vav::XDirection::TowardWrist, 0.0f, vav::WarmupState::Warm);
    armbands[1].vav->setPose(vav::Pose::FingersSpread);
    armbands[1].vav->setUnlocked(4);

    // The badges are placed by the work area, but the zoom covers the whole screen, so both
    // rectangles are needed.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QColor badge(0x13, 0x1d, 0x28);
    // The badge centres, bottom one first.
    const QPoint centres[] = {
        QPoint(area.right() - 115 / 2, area.bottom() - 20 - 115 / 2),
        QPoint(area.right() - 115 / 2, area.bottom() - 20 - kHeight - 115 / 2),
    };
    // The box's corners are about 56.6 pixels from the centre, just within the disc's radius of
    // 57.5. More than 4500 of its 6400 pixels must have the badge colour, which leaves room for
    // the text or picture on it.
    auto badgeAt = [&](const QImage& image, QPoint centre) {
        // The disc covers this whole box only once it has slid in.
        return appstest::countNear(image, QRect(centre - QPoint(40, 40), QSize(80, 80)), badge, 30) > 4500;
    };
    auto syncedTextShows = [&] {
        QQuickItem* text = overlay.windows()[1]->rootObject()->findChild<QQuickItem*>(QStringLiteral("syncedText"));
        return text != nullptr && text->isVisible();
    };
    // The message has to be seen before its end is awaited, otherwise a badge that never showed it
    // would pass.
    ASSERT_TRUE(syncedTextShows()) << "no synced message";
    EXPECT_TRUE(eventually([&] { return !syncedTextShows(); }, std::chrono::seconds(20)));
    QImage shot;
    // Taken again on each try until both discs are in place and the pose image has been drawn.
    ASSERT_TRUE(eventually([&] {
        shot = appstest::grabRoot();
        // The synced armband's pose image: far more white than a line of text.
        const int white = appstest::countNear(shot, QRect(centres[1] - QPoint(40, 40), QSize(80, 80)), Qt::white, 40);
        return badgeAt(shot, centres[0]) && badgeAt(shot, centres[1]) && white > 800;
    })) << appstest::saveScreenshot(shot, "gesture-overlay-two-badges");
    appstest::saveScreenshot(shot, "gesture-overlay-two-badges");
    EXPECT_EQ(appstest::countNear(shot, QRect(area.right() - 300, area.bottom() - 20, 300, 20), badge, 30), 0)
        << "the column must leave 20 pixels above the work area's bottom";

    // Zoom about the lower badge: read with a badge on the screen, the picture
    // would show it twice as large around the live one, and the upper badge
    // twice as far up.
    const float factor = 2.0f;
    const QPointF centre = centres[0];
    QSignalSpy grabbed(&zoom, &SystemOverlay::screensGrabbed);
    // The centre is given as a fraction of the screen with a pixel added on each side. On a width
    // of 1280, x = 1222 becomes 1223 / 1282, about 0.954.
    zoom.setZoomCenter(static_cast<float>((centre.x() + 1) / (screen.width() + 2)),
                       static_cast<float>((centre.y() + 1) / (screen.height() + 2)));
    ASSERT_TRUE(zoom.setZoomFactor(factor, false));
    // Waits for the end of the animation and also for exactly one reading of the screen.
    ASSERT_TRUE(eventually([&] { return !zoom.isZoomAnimating() && grabbed.count() == 1; }));
    // Everything near the corner but the live badges' column shows the
    // desktop scaled about the centre.
    const QRect column(area.right() - kWidth + 1, area.bottom() - 20 - 2 * kHeight, kWidth, 2 * kHeight + 20);
    // Large enough to hold a doubled badge: one read by mistake would have a radius of 115 around
    // the lower centre, and the upper one would appear 280 pixels above it, both reaching outside
    // the live badges' column.
    const QRect corner = QRect(area.right() - 500, area.bottom() - 650, 500, 650).intersected(screen);
    int compared = 0;
    int matched = 0;
    // Counts afresh on each try, so the numbers in a failure message belong to the last picture
    // only.
    auto showsScaledDesktop = [&] {
        shot = appstest::grabRoot();
        compared = matched = 0;
        for (int y = corner.top(); y <= corner.bottom(); y += 5) {
            for (int x = corner.left(); x <= corner.right(); x += 5) {
                // Goes back from a screen pixel to the desktop point it should show: with a centre
                // of 1222, the pixel at 1022 is 200 away and shows the desktop 100 away, at 1122.
                const double sx = centre.x() + (x - centre.x()) / factor;
                const double sy = centre.y() + (y - centre.y()) / factor;
                // Leaves out the live badges with a margin, and points near an edge between two
                // colours, where scaling may blend them.
                if (column.adjusted(-3, -3, 3, 3).contains(x, y) || appstest::PatternWindow::nearBoundary(sx, sy, 3.0))
                    continue;
                ++compared;
                if (appstest::sameColour(shot.pixel(x, y), appstest::PatternWindow::colourAt(int(sx), int(sy))))
                    ++matched;
            }
        }
        // The lower limit keeps a pass from resting on a handful of samples, and one in a hundred
        // may differ.
        return compared > 2000 && matched >= compared * 99 / 100;
    };
    EXPECT_TRUE(eventually(showsScaledDesktop, std::chrono::seconds(5)))
        << matched << " of " << compared << " samples show the desktop; "
        << appstest::saveScreenshot(shot, "gesture-overlay-zoom-picture");
    appstest::saveScreenshot(shot, "gesture-overlay-zoom-picture");
    EXPECT_TRUE(eventually([&] { return badgeAt(appstest::grabRoot(), centres[0]); }))
        << "the badges come back over the zoom";

    // Back at factor 1 the zoom must close all its windows, and the badge must still be there
    // without them.
    ASSERT_TRUE(zoom.setZoomFactor(1.0f, true));
    ASSERT_TRUE(eventually([&] { return !zoom.isZoomAnimating() && zoom.windowCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return badgeAt(appstest::grabRoot(), centres[0]); }));

    // A hub reset deletes the armband objects without a disconnect first.
    armbands.clear();
    EXPECT_TRUE(overlay.windows().empty());
    // Deletes the removed badges now, while the check for QML messages can still see what they
    // print.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(appstest::takeQmlMessages(), QStringList());
}

} // namespace
