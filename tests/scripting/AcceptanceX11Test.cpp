// Acceptance connectors whose keys and clicks go through the XTest injection
// and the real mouse adapter to a probe window on the X display; and what a
// connector leaves pressed comes up when it stops.

#include "tests/scripting/SchemeDoubles.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/SystemMouse.h"
#include "bridge/platform/XTestBackend.h"
#include "scripting/QControlScheme.h"
#include "tests/bridge/X11TestDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using scriptingtest::SchemeFixture;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// An upper bound for one wait on the X server, not a delay.
constexpr auto kDeadline = std::chrono::milliseconds(20s);

// Joins a probe window, the injection backend and a scheme fixture that uses both. The mouse and
// the fixture keep pointers to the backend, so it is declared before them and destroyed after
// them.
class AcceptanceX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so a machine without a usable X
        // display reports a failure, not a pass.
        ASSERT_TRUE(client.isOpen());
        ASSERT_TRUE(backend.isOpen());
        client.createWindow(0, 0, 640, 480, true, true);
        client.sync();
        // Puts the pointer inside the window, at the spot that the button events below report as
        // "100,120".
        mouse.moveTo(100.0f, 120.0f);
        fixture.systemMouse = &mouse;
        vav = fixture.addVav(1, 4);
        fixture.orvs->add(vav);
    }

    void pose(unsigned p) { Q_EMIT vav->poseChanged(0, p); }
    // The tests count on each call giving only events not yet fetched, so the count must match
    // what a step produces; a smaller one would leave events over for the next check.
    Strings events(std::size_t count) { return client.waitForEvents(count, kDeadline); }

    X11TestDisplay client;
    XTestBackend backend;
    SystemMouse mouse{&backend};
    SchemeFixture fixture{&backend};
    QVav* vav = nullptr;
};

TEST_F(AcceptanceX11, SlideStepperStepsSlidesOnceUnlocked)
{
    auto scheme = fixture.connector("slide-stepper.vav");
    EXPECT_EQ(scheme->supportedApplicationName(), "Slide Viewer");
    EXPECT_TRUE(scheme->appliesTo("slideviewer-2", "Deck"));
    // The second argument is the window title: a matching title does not help when the application
    // is another one.
    EXPECT_FALSE(scheme->appliesTo("editor", "slideviewer"));
    scheme->setActive(true);
    auto& armband = *fixture.devices[0];
    // Drops whatever the setup and activation sent to the armband, so the lists below start with
    // the pose.
    armband.calls.clear();

    // Locked: the unlock pose asks for a timed unlock and reaches no callback.
    pose(4);
    EXPECT_EQ(armband.calls, Strings{"unlock(0)"});
    // The vibration comes only when the unlock is reported, not when it is asked for.
    vav->setUnlocked(1);
    EXPECT_EQ(armband.calls, (Strings{"unlock(0)", "vibrate(0)"}));

    pose(3);
    EXPECT_EQ(events(2), (Strings{"press Right", "release Right"}));
    vav->setArmSynced(2, vav::Arm::Left, vav::XDirection::TowardWrist, 0.0f, vav::WarmupState::Warm);
    // Returns to rest first, so that the next pose 3 is a new pose. The same pose now gives Left
    // where it gave Right before the sync to the left arm.
    pose(0);
    pose(3);
    EXPECT_EQ(events(2), (Strings{"press Left", "release Left"}));
    EXPECT_EQ(armband.calls.back(), "notifyUserAction(0)");

    fixture.log.clear();
    pose(1);
    pose(0);
    pose(4);
    EXPECT_EQ(fixture.log, (Strings{"overlay.pointer 1 1", "presentation.active 1", "overlay.zoomCenter 0.25 0.75",
                                    "overlay.zoom 2.5 force"}));
    fixture.log.clear();
    armband.calls.clear();
    scheme->setActive(false);
    // Undoes each effect the poses above left on: pointer off, presentation inactive, zoom back to
    // 1.
    EXPECT_EQ(fixture.log, (Strings{"overlay.pointer 0 0", "presentation.active 0", "overlay.zoom 1 force"}));
    EXPECT_EQ(armband.calls, Strings{"lock()"});
    EXPECT_TRUE(fixture.console.lines.empty());
}

TEST_F(AcceptanceX11, DragAndScrollHoldsTheButtonAndTypesWithModifiers)
{
    auto scheme = fixture.connector("drag-and-scroll.vav");
    scheme->setActive(true);
    fixture.log.clear();

    pose(1);
    // Shift surrounds only the button press and is up again at once, while the button itself stays
    // down until the rest pose.
    EXPECT_EQ(events(3), (Strings{"press Shift_L", "button 1 down at 100,120", "release Shift_L"}));
    pose(0);
    EXPECT_EQ(events(3), (Strings{"press Shift_L", "button 1 up at 100,120", "release Shift_L"}));

    pose(4);
    EXPECT_TRUE(scheme->wantsMousePointer());
    EXPECT_EQ(fixture.log, (Strings{"mousePointer.active 1", "mousePointer.center"}));
    pose(2);
    pose(3);
    // X reports the wheel as buttons 4 and 5, with a down and an up for each step: three steps
    // each way make 12 events.
    EXPECT_THAT(events(12),
                ::testing::ElementsAre("button 4 down at 100,120", "button 4 up at 100,120", "button 4 down at 100,120",
                                       "button 4 up at 100,120", "button 4 down at 100,120", "button 4 up at 100,120",
                                       "button 5 down at 100,120", "button 5 up at 100,120", "button 5 down at 100,120",
                                       "button 5 up at 100,120", "button 5 down at 100,120", "button 5 up at 100,120"));
    pose(5);
    EXPECT_EQ(events(6), (Strings{"press Shift_L", "press Control_L", "press z", "release z", "release Shift_L",
                                  "release Control_L"}));

    // Deactivated while the fist holds the button: it comes up.
    pose(1);
    EXPECT_EQ(events(3), (Strings{"press Shift_L", "button 1 down at 100,120", "release Shift_L"}));
    // Only the button comes up, with no Shift around it as in the script's own release.
    scheme->setActive(false);
    EXPECT_FALSE(scheme->wantsMousePointer());
    EXPECT_EQ(events(1), Strings{"button 1 up at 100,120"});
    EXPECT_TRUE(fixture.console.lines.empty());
}

TEST_F(AcceptanceX11, AKeyHeldByAConnectorComesUpWhenTheConnectorGoes)
{
    // The policy 'none' lets the pose reach the callback without an unlock first. The script has
    // no branch for letting go, so the release can't come from it.
    auto scheme = fixture.scheme("scriptId = 'org.example.hold'\nvav.setLockingPolicy('none')\n"
                                 "function onPoseEdge(pose, edge)\n"
                                 "  if pose == 'fist' and edge == 'on' then vav.keyboard('x', 'down', 'control') end\n"
                                 "end\n");
    scheme->setActive(true);
    pose(1);
    EXPECT_EQ(events(2), (Strings{"press Control_L", "press x"}));
    // Destroys the scheme while it is still active, with no setActive(false) before. The key comes
    // up before its modifier, the reverse of how they went down.
    scheme.reset();
    EXPECT_EQ(events(2), (Strings{"release x", "release Control_L"}));
}

} // namespace
