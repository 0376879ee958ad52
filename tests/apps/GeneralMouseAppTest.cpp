// The general mouse app with the real script host and its internal connector:
// ownership of the armband's events, turning off on unsync and disconnect
// (also before it was ever on), poses against a recording mouse, and the
// scroll rate on a driven clock.

#include "apps/GeneralMouseApp.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/control/VavEventRequester.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/DefaultInputBackend.h"
#include "bridge/platform/ISystemMouse.h"
#include "bridge/platform/RecordingBackend.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "scripting/ConnectorScript.h"
#include "scripting/QFunctionalControlScheme.h"
#include "services/IConsoleLineSink.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/bridge/support/FixedPriorityRequester.h"
#include "tests/usage/CapturingReporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

// Runs the real mouse app and its script against a fake armband and checks what comes out at the
// other end. Events enter through the QVav, either by its setters or by its pose signal, and pass
// through the event distributor to the app's scheme. Results are read from the recording mouse's
// log, the commands kept in the fake device's state and the usage posts. The distributor, the
// armband registry and the settings are shared by the whole process, so the fixture resets the
// registry and the settings around the tests. Timing tests replace the script's clock and fire its
// timer by hand.
appstest::TestDisplay appstest::testDisplay()
{
    return TestDisplay{};
}

namespace {

// Logs "click left", "click right", "scroll 6", ...; moves are not logged.
class RecordingMouse : public ISystemMouse {
public:
    // The cursor is reported at the origin whatever was moved, so cursor motion leaves no trace in
    // a test's expectations.
    void position(float& x, float& y) override
    {
        x = 0.0f;
        y = 0.0f;
    }
    void button(int button, int action, int modifiers) override
    {
        // Action 3 is written as one word with the button, other actions with their number:
        // button(2, 3, 0) logs "click right", button(1, 1, 0) logs "button left 1". Modifiers are
        // added only when set, so a plain click compares equal to the short text.
        std::ostringstream line;
        line << (action == 3 ? "click " : "button ") << (button == 1 ? "left" : button == 2 ? "right" : "other");
        if (action != 3)
            line << " " << action;
        if (modifiers)
            line << " +" << modifiers;
        log.push_back(line.str());
    }
    void moveBy(float, float) override {}
    void moveTo(float, float) override {}
    // The sign is kept, so scrolling down reads "scroll -6"; the scroll rate test parses the
    // number back out of this text.
    void scroll(int lines) override { log.push_back("scroll " + std::to_string(lines)); }

    std::vector<std::string> log;
};

// Keeps what is written to the console so that a test can require a script run to print nothing.
class ConsoleLines : public IConsoleLineSink {
public:
    void appendLine(const QByteArray& line) override { lines.push_back(line.toStdString()); }
    std::vector<std::string> lines;
};

class GeneralMouseAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        // Settings outlast a process and the registry outlasts a test, so both are emptied before
        // anything here reads them.
        QSettings().clear();
        ActiveOrvs::instance().clear();
        // The backend is a member of the fixture, so TearDown() has to take the pointer back
        // before the fixture is destroyed.
        setDefaultInputBackend(&backend);
        // make() fills in the device member with the state shared with the fake, which is how
        // tests see the commands that the QVav sends.
        vav = std::make_unique<QVav>(nullptr, bridgetest::FakeVavDevice::make(0x665544332211, &device),
                                     vav::FirmwareVersion{});
        vav->setConnected(1);
        ActiveOrvs::instance().add(vav.get());
        app = makeApp(QString::fromLatin1(GeneralMouseApp::kScriptPath));
    }

    void TearDown() override
    {
        // The app goes while the armband, the registry and the backend it works with are still in
        // place.
        app.reset();
        ActiveOrvs::instance().clear();
        setDefaultInputBackend(nullptr);
    }

    // Tests that need another script path or an app that was never on assign the result to app.
    // The new app is then built before the old one is destroyed, so both exist for a moment.
    std::unique_ptr<GeneralMouseApp> makeApp(const QString& scriptPath)
    {
        auto made = std::make_unique<GeneralMouseApp>(&console, nullptr, &mouse, nullptr, &usage, scriptPath);
        made->setVav(vav.get());
        return made;
    }

    // Needs a scheme, so mouse control must have been enabled before. Enabling again replaces the
    // scheme, so a reference from here must not be kept across that.
    ConnectorScript& script() { return static_cast<QFunctionalControlScheme*>(app->scheme())->script(); }

    // The armband's lock state as the armband reports it after a command.
    void armbandUnlocked() { vav->setUnlocked(2); }

    // Emits the signal itself, so what the app receives does not depend on any check a setter
    // might make first.
    void pose(vav::Pose pose) { Q_EMIT vav->poseChanged(3, static_cast<uint>(pose)); }

    // Empties the list as it reads it, so each expectation covers only the commands since the
    // previous call.
    std::vector<std::string> takeCalls()
    {
        std::vector<std::string> calls = device->calls;
        device->calls.clear();
        return calls;
    }

    // Gives this app's activity events in the order they were posted. The quotes around the name
    // make it match as a whole JSON string, and the application id leaves out posts about anything
    // else. Nothing is cleared here, so the list grows over the whole test.
    std::vector<std::string> usageEvents()
    {
        std::vector<std::string> events;
        for (const auto& post : reporter.posts()) {
            for (const char* name : {"EmbeddedAgentActive", "EmbeddedAgentInactive"}) {
                if (post.body.find(std::string("\"") + name + "\"") != std::string::npos &&
                    post.body.find("com.virovov.VavMouse") != std::string::npos)
                    events.push_back(name);
            }
        }
        return events;
    }

    // Mouse control on, the armband unlocked in hold mode as asked.
    void turnOn()
    {
        app->setMouseControlEnabled(true);
        // A failed ASSERT returns from turnOn() only; the calling test goes on.
        ASSERT_NE(app->scheme(), nullptr);
        ASSERT_TRUE(app->scheme()->isActive());
        // Plays the armband's answer to the unlock that enabling asked for, after which the
        // commands and mouse lines of the setup are dropped.
        armbandUnlocked();
        takeCalls();
        mouse.log.clear();
    }

    // Members are destroyed from the last to the first: the app goes before the armband, and both
    // before the objects the app has raw pointers to. The usage reporter likewise comes after the
    // reporter and the stream it is given.
    RecordingBackend backend;
    RecordingMouse mouse;
    ConsoleLines console;
    usagetest::CapturingReporter reporter;
    std::ostringstream echo;
    VezUrezoraUsageReporter usage{&reporter, "00000000-0000-0000-0000-000000000000", true,
                                  UsageContext{"linux", "12", "1.0.1", "00000000-0000-0000-0000-000000000001"},
                                  &echo};
    std::shared_ptr<bridgetest::FakeVavDevice::State> device;
    std::unique_ptr<QVav> vav;
    std::unique_ptr<GeneralMouseApp> app;
};

// Follows one app through enabling, enabling again and disabling, checking the distributor, the
// scheme, the pointer and the usage posts at each stage.
TEST_F(GeneralMouseAppTest, EnablingRunsTheInternalConnectorAsTheOwnerOfTheEvents)
{
    EXPECT_EQ(app->scheme(), nullptr) << "no scheme before the first enable";
    app->setMouseControlEnabled(true);
    EXPECT_TRUE(app->isMouseControlEnabled());
    EXPECT_EQ(VavEventDistributor::instance().owner(), app.get());
    ASSERT_NE(app->scheme(), nullptr);
    EXPECT_TRUE(app->scheme()->functioning());
    EXPECT_EQ(app->scheme()->identifier(), QStringLiteral("com.virovov.generalmousecontrol"));
    EXPECT_EQ(app->scheme()->name(), QStringLiteral("General Mouse Control"));
    EXPECT_TRUE(app->scheme()->isActive());
    EXPECT_TRUE(app->scheme()->appliesTo(QStringLiteral("gedit"), QStringLiteral("notes")));
    EXPECT_EQ(app->scheme()->supportedApplicationName(), QStringLiteral("General Mouse Control"));
    EXPECT_TRUE(app->mousePointer().active()) << "mouse control on at activation";
    EXPECT_THAT(takeCalls(), Contains("unlock(1)")) << "unlocked in hold mode";
    EXPECT_THAT(usageEvents(), ElementsAre("EmbeddedAgentActive"));
    EXPECT_TRUE(script().scriptId == "com.virovov.generalmousecontrol");
    // The streamed message is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(console.lines.empty()) << console.lines.front();

    // Turning it on again builds a new scheme.
    const QControlScheme* first = app->scheme();
    // A QPointer becomes null when its object is destroyed. Comparing addresses would prove
    // nothing, because the new scheme may be allocated where the old one was.
    QPointer<const QObject> firstAlive(first);
    app->setMouseControlEnabled(true);
    EXPECT_TRUE(firstAlive.isNull());
    ASSERT_NE(app->scheme(), nullptr);
    EXPECT_TRUE(app->scheme()->isActive());
    EXPECT_EQ(VavEventDistributor::instance().owner(), app.get());

    app->setMouseControlEnabled(false);
    EXPECT_FALSE(VavEventDistributor::instance().isRegistered(app.get()));
    // Turning off leaves the scheme in place but inactive; it is still dereferenced here.
    EXPECT_FALSE(app->scheme()->isActive());
    EXPECT_FALSE(app->mousePointer().active());
}

TEST_F(GeneralMouseAppTest, LosingTheEventsLocksAndGettingThemBackRestoresMouseControlAsItWas)
{
    turnOn();
    bridgetest::FixedPriorityRequester keyboard{3}; // the on-screen keyboard
    // Priority 3 outranks the app. Ownership moves within the call, so the effects are checked
    // without running an event loop.
    VavEventDistributor::instance().addRequester(&keyboard);
    EXPECT_FALSE(app->scheme()->isActive());
    EXPECT_FALSE(app->mousePointer().active());
    EXPECT_THAT(takeCalls(), Contains("lock()"));

    VavEventDistributor::instance().removeRequester(&keyboard);
    EXPECT_TRUE(app->scheme()->isActive());
    EXPECT_TRUE(app->mousePointer().active()) << "it was on when the events went";
    EXPECT_THAT(takeCalls(), Contains("unlock(1)"));

    // Stopped by a double tap, it stays stopped across the next hand-over.
    pose(vav::Pose::DoubleTap);
    EXPECT_FALSE(app->mousePointer().active());
    // Takes the events away and gives them back once more, this time with cursor motion already
    // stopped by the script.
    VavEventDistributor::instance().addRequester(&keyboard);
    VavEventDistributor::instance().removeRequester(&keyboard);
    EXPECT_TRUE(app->scheme()->isActive());
    EXPECT_FALSE(app->mousePointer().active()) << "it was off when the events went";
    EXPECT_THAT(takeCalls(), Not(Contains("unlock(1)")));
    EXPECT_TRUE(app->isMouseControlEnabled()) << "the script's stop leaves the app on";
    // One entry for enabling, then an inactive and active pair for each of the two hand-overs. The
    // double tap adds none, because it stops the pointer and not the scheme.
    EXPECT_THAT(usageEvents(), ElementsAreArray({"EmbeddedAgentActive", "EmbeddedAgentInactive", "EmbeddedAgentActive",
                                                 "EmbeddedAgentInactive", "EmbeddedAgentActive"}));
}

TEST_F(GeneralMouseAppTest, UnsyncAndDisconnectTurnMouseControlOff)
{
    // Both setters have the same signature, so one loop can call either through a member pointer.
    for (const auto leave : {&QVav::setArmUnsynced, &QVav::setDisconnected}) {
        turnOn();
        QSignalSpy disabled(app.get(), &GeneralMouseApp::mouseControlDisabled);
        (vav.get()->*leave)(5);
        EXPECT_EQ(disabled.count(), 1);
        EXPECT_FALSE(app->isMouseControlEnabled());
        EXPECT_FALSE(VavEventDistributor::instance().isRegistered(app.get()));
        EXPECT_FALSE(app->scheme()->isActive());
        EXPECT_FALSE(app->mousePointer().active());
        // After the disconnect pass the armband is left as connected as SetUp() made it; after the
        // unsync pass this changes nothing the next check needs.
        vav->setConnected(6);
    }
}

// Before mouse control was ever on there is no scheme: turning it off, by
// the armband or by its owner, must not reach for one.
TEST_F(GeneralMouseAppTest, TurningOffBeforeAnyEnableHasNoSchemeToTouch)
{
    struct Case {
        const char* what;
        std::function<void(QVav&, GeneralMouseApp&)> off;
    };
    const Case cases[] = {
        {"arm unsynced", [](QVav& armband, GeneralMouseApp&) { armband.setArmUnsynced(5); }},
        {"disconnected", [](QVav& armband, GeneralMouseApp&) { armband.setDisconnected(5); }},
        {"turned off by its owner", [](QVav&, GeneralMouseApp& mouseApp) { mouseApp.setMouseControlEnabled(false); }},
        {"activated and deactivated directly",
         [](QVav&, GeneralMouseApp& mouseApp) {
             // The signal is expected once for this whole case, so activate() and deactivate() may
             // not announce a turning off in addition to setMouseControlEnabled(false).
             mouseApp.activate();
             mouseApp.deactivate();
             mouseApp.setMouseControlEnabled(false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh app for each case, since one that had been enabled would keep its scheme. The
        // spy has to be made after this, on the new app.
        app = makeApp(QString::fromLatin1(GeneralMouseApp::kScriptPath));
        vav->setConnected(4);
        QSignalSpy disabled(app.get(), &GeneralMouseApp::mouseControlDisabled);
        c.off(*vav, *app);
        // The signal comes even though mouse control was off already; turning off is not skipped
        // as a repeat.
        EXPECT_EQ(disabled.count(), 1);
        EXPECT_EQ(app->scheme(), nullptr);
        EXPECT_FALSE(app->isMouseControlEnabled());
        EXPECT_FALSE(VavEventDistributor::instance().isRegistered(app.get()));
    }
}

TEST_F(GeneralMouseAppTest, AScriptThatCannotBeReadLeavesMouseControlOffAndUnregistered)
{
    app = makeApp(QStringLiteral("/nonexistent/general_mouse_control.vav"));
    QSignalSpy disabled(app.get(), &GeneralMouseApp::mouseControlDisabled);
    app->setMouseControlEnabled(true);
    EXPECT_FALSE(app->isMouseControlEnabled());
    EXPECT_EQ(app->scheme(), nullptr);
    EXPECT_FALSE(VavEventDistributor::instance().isRegistered(app.get()));
    EXPECT_EQ(disabled.count(), 1) << "its owner learns it is off";
    vav->setArmUnsynced(5);
    // An unsync announces the off state again, even after an enable that failed.
    EXPECT_EQ(disabled.count(), 2);
}

// Each case turns mouse control on, plays its poses and compares both the mouse lines and the
// armband commands in exact order.
TEST_F(GeneralMouseAppTest, PosesClickAndADoubleTapStopsUntilTheArmbandIsUnlocked)
{
    struct Case {
        std::vector<vav::Pose> poses;
        std::vector<std::string> mouse;
        std::vector<std::string> armband;
    };
    using P = vav::Pose;
    // Rest adds nothing after a fist but locks again after a double tap, hence the two locks in
    // the last case. The waves show no scroll lines because scrolling comes from the periodic
    // timer, and no event loop runs here to fire it.
    const Case cases[] = {
        {{P::Fist}, {"click left"}, {"notifyUserAction(0)"}},
        {{P::Fist, P::Rest}, {"click left"}, {"notifyUserAction(0)"}},
        {{P::FingersSpread, P::Fist}, {"click right", "click left"}, {"notifyUserAction(0)", "notifyUserAction(0)"}},
        {{P::WaveIn, P::Rest, P::WaveOut}, {}, {"notifyUserAction(0)", "notifyUserAction(0)"}},
        {{P::DoubleTap}, {}, {"lock()"}},
        {{P::DoubleTap, P::Rest}, {}, {"lock()", "lock()"}},
    };
    for (const Case& c : cases) {
        turnOn();
        for (const P p : c.poses)
            pose(p);
        EXPECT_EQ(mouse.log, c.mouse);
        EXPECT_EQ(takeCalls(), c.armband);
        // Ends any held pose before the app is turned off. Its commands do not reach the next
        // case, because turnOn() clears them.
        pose(P::Rest);
        app->setMouseControlEnabled(false);
    }

    turnOn();
    pose(P::DoubleTap);
    EXPECT_FALSE(app->mousePointer().active()) << "a double tap stops cursor motion";
    vav->setLocked(7);
    pose(P::Fist);
    EXPECT_EQ(mouse.log, std::vector<std::string>{}) << "a locked armband's poses do not click";
    takeCalls();
    // With cursor motion stopped, an unlock report is answered by one hold unlock; with it on, the
    // report is left unanswered.
    armbandUnlocked();
    EXPECT_TRUE(app->mousePointer().active()) << "unlocking turns cursor motion on again";
    EXPECT_THAT(takeCalls(), ElementsAre("unlock(1)")) << "in hold mode";
}

// The armband reports the hold unlock it was asked for as an unlock as well;
// answering that with another unlock would never end.
TEST_F(GeneralMouseAppTest, TheArmbandsReportOfItsHoldUnlockAsksForNoOtherUnlock)
{
    takeCalls();
    app->setMouseControlEnabled(true);
    const std::vector<std::string> calls = takeCalls();
    // Counted rather than searched for, since a second unlock would otherwise go unnoticed.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "unlock(1)"), 1);
    for (int report = 0; report < 3; ++report)
        armbandUnlocked();
    EXPECT_THAT(takeCalls(), Not(Contains("unlock(1)")));
    EXPECT_TRUE(app->mousePointer().active());
}

// Scrolling while a wave is held, on a clock the test drives with the 10 ms
// periodic callback: the first step once more than 100 ms passed since the
// last scroll, then a wait 2 ms shorter per step, until every callback scrolls.
TEST_F(GeneralMouseAppTest, AHeldWaveScrollsFasterAndFaster)
{
    struct Case {
        const char* what;
        std::vector<std::pair<vav::Pose, int>> held; // pose, then milliseconds of callbacks
        int scrolls;
        int lines;
    };
    using P = vav::Pose;
    // Scrolls fall on 10, 110, 210, 310, 410 and 510 ms: the waits 98 down to 90 must be exceeded,
    // so in 10 ms ticks each takes 100. Waits 88 to 80 take 90 ms, giving 600, 690, 780, 870 and
    // 960, and wait 78 takes 80, giving 1040 as the twelfth. Each scroll is 6 lines, negative for
    // a wave in.
    const Case cases[] = {
        {"the first callback scrolls at once", {{P::WaveOut, 10}}, 1, 6},
        {"then more than 98 ms", {{P::WaveOut, 100}}, 1, 6},
        {"the second step", {{P::WaveOut, 110}}, 2, 12},
        {"waits 100 ms while they are over 90", {{P::WaveOut, 510}}, 6, 36},
        {"then 90 ms", {{P::WaveOut, 600}}, 7, 42},
        {"and 80 ms", {{P::WaveOut, 1040}}, 12, 72},
        {"wave in scrolls down", {{P::WaveIn, 110}}, 2, -12},
        {"a release stops it", {{P::WaveOut, 10}, {P::Rest, 1000}}, 1, 6},
        {"the last scroll is not forgotten", {{P::WaveOut, 50}, {P::Rest, 10}, {P::WaveOut, 60}}, 2, 12},
        {"a new wave starts slow again", {{P::WaveOut, 1040}, {P::Rest, 200}, {P::WaveIn, 110}}, 14, 72 - 12},
        {"other poses do not scroll", {{P::Fist, 300}, {P::FingersSpread, 300}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        turnOn();
        // Starts far from zero, so the first callback is more than 100 ms after any earlier scroll
        // and scrolls at once.
        std::uint64_t now = 1'000'000'000;
        script().clock = [&now] { return now; };
        auto* timer = app->scheme()->findChild<QTimer*>(QStringLiteral("periodicTimer"));
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->timerType(), Qt::PreciseTimer) << "a coarse timer would slow the scroll rate";
        timer->stop(); // the test ticks it
        for (const auto& [p, milliseconds] : c.held) {
            pose(p);
            for (int t = 0; t < milliseconds; t += 10) {
                // Time moves before the callback runs, so the n-th callback of a hold sees 10 * n
                // ms. A hold of 100 ms therefore ends just short of the second scroll at 110.
                now += 10;
                // QTimer's timeout signal cannot be emitted from outside the class, so it is
                // invoked by name. In the same thread this runs the callback before returning.
                QMetaObject::invokeMethod(timer, "timeout");
            }
        }
        int scrolls = 0;
        int lines = 0;
        for (const std::string& entry : mouse.log) {
            // Accepts only entries that begin with "scroll ", leaving out the clicks of the fist
            // cases; the number starts at character 7.
            if (entry.rfind("scroll ", 0) == 0) {
                ++scrolls;
                lines += std::stoi(entry.substr(7));
            }
        }
        EXPECT_EQ(scrolls, c.scrolls);
        EXPECT_EQ(lines, c.lines);
        pose(P::Rest);
        // Turned off before now goes out of scope, since the script's clock still refers to it.
        app->setMouseControlEnabled(false);
    }
}

// The wait drops by 2 ms a step, and once it is 8 the next 10 ms tick already exceeds it. The
// steps before that take 5 * (100 + 90 + ... + 20) = 2700 ms, so from 2710 ms on each callback
// scrolls.
TEST_F(GeneralMouseAppTest, AfterLongEnoughEveryCallbackScrolls)
{
    turnOn();
    std::uint64_t now = 5'000'000;
    script().clock = [&now] { return now; };
    auto* timer = app->scheme()->findChild<QTimer*>(QStringLiteral("periodicTimer"));
    ASSERT_NE(timer, nullptr);
    timer->stop();
    pose(vav::Pose::WaveOut);
    const auto tick = [&](int milliseconds) {
        for (int t = 0; t < milliseconds; t += 10) {
            now += 10;
            QMetaObject::invokeMethod(timer, "timeout");
        }
    };
    // Runs well beyond 2710 ms, past the point where the wait is used up, so the rate must also
    // hold after that. The following 200 ms are then 20 callbacks and 20 scrolls.
    tick(4000);
    mouse.log.clear();
    tick(200);
    EXPECT_EQ(mouse.log, std::vector<std::string>(20, "scroll 6"));
}

} // namespace
