// The functions of the table `vav` as connectors call them: arguments,
// console lines, injected input, collaborator calls and armband commands.

#include "tests/scripting/SchemeDoubles.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "scripting/ConnectorScript.h"
#include "scripting/PlatformName.h"
#include "scripting/QControlScheme.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using scriptingtest::SchemeFixture;
using scriptingtest::scriptOf;
using Strings = std::vector<std::string>;

namespace {

// Runs `call` inside a connector's function and collects what came out.
struct Outcome {
    // Lines the script or the functions of `vav` wrote, in order.
    Strings console;
    Strings keys;
    // The shared log of mouse, overlay and both pointers, so the order across them counts too.
    Strings collaborators;
    Strings armband;
};

// Builds a fresh fixture and script for each call, so no case sees the state another left behind.
// The call is wrapped in a function `run`, so it executes inside a callback and not while the
// script loads. `failingCommand` names an armband command that shall throw; it has no effect
// without an armband.
Outcome run(const std::string& call, bool withArmband, const std::string& failingCommand = "")
{
    SchemeFixture fixture;
    if (withArmband) {
        fixture.orvs->add(fixture.addVav());
        // Drops what connecting and registering the armband sent, so only commands of the script
        // are compared.
        fixture.devices[0]->calls.clear();
        if (!failingCommand.empty())
            fixture.devices[0]->failures[failingCommand] = bridgetest::FakeVavDevice::Failure::RuntimeError;
    }
    auto scheme = fixture.scheme("scriptId = 'org.test.api'\nfunction run()\n" + call + "\nend\n");
    ConnectorScript& script = scriptOf(*scheme);
    // Drops collaborator calls made while the scheme was built. The console and key records are
    // not cleared, so a line or key event during loading shows up in the outcome and fails the
    // case.
    fixture.log.clear();
    script.runCallback([&] { script.state.callScriptFunction("run", Strings{}); });
    // The fields are filled by position: console, keys, collaborators, and an armband list that
    // stays empty when there is no device to read.
    Outcome outcome{fixture.console.lines, fixture.keys.events(), fixture.log, {}};
    if (withArmband)
        outcome.armband = fixture.devices[0]->calls;
    return outcome;
}

// Takes the name as the console line shows it, which can differ from the function called:
// midiShowControlRaw reports itself as midiShowControl.
std::string notSupported(const std::string& function)
{
    return "vav." + function + " is currently not supported on " + kPlatformName + ".";
}

TEST(ScriptApi, CallsGiveTheirLinesInputAndCommands)
{
    // One script call with everything it may cause. `armband` says whether a device is present;
    // `armband_` lists the commands that device must receive.
    struct Case {
        std::string call;
        bool armband;
        Strings console;
        Strings keys;
        Strings collaborators;
        Strings armband_;
    };
    // An empty column is checked like a filled one: a stray line, key event or command fails the
    // case.
    const Strings none;
    // Scroll amounts are rounded, then held within 1000 either way: 2.6 gives 3, 2.5 gives 2, 1e12
    // gives 1000 and minus infinity gives -1000, while 0/0 is refused as not a number. Numeric
    // text such as '-3' counts as a number. An unknown name is reported but need not stop the
    // call: unlock('forever') writes its line and still sends unlock(0), whereas unlock(nil) sends
    // nothing.
    const Case cases[] = {
        // Keys: modifiers go down Shift, Control, Alt, Meta, then the key; the
        // key comes up first, then the modifiers in the same order.
        {"vav.keyboard('a', 'press')", false, none, {"key 1 down", "key 1 up"}, none, none},
        {"vav.keyboard('a', 'press', 'control', 'shift')", false, none,
         {"key 81 down", "key 85 down", "key 1 down", "key 1 up", "key 81 up", "key 85 up"}, none, none},
        {"vav.keyboard('z', 'down', 'win')", false, none, {"key 89 down", "key 26 down"}, none, none},
        {"vav.keyboard(1, 'press')", false, none, {"key 27 down", "key 27 up"}, none, none},
        {"vav.keyboard('a', {})", false, {"vav.keyboard: invalid parameter 2"}, none, none, none},
        {"vav.keyboard(true, {})", false,
         {"vav.keyboard: invalid parameter 1", "vav.keyboard: invalid parameter 2"}, none, none, none},
        {"vav.keyboard('a')", false, {"vav.keyboard: invalid parameter 2"}, none, none, none},
        {"vav.keyboard()", false, {"vav.keyboard: invalid parameter 1"}, none, none, none},
        // An unknown key is key 0: no key event, but the modifiers still go.
        {"vav.keyboard('Escape', 'press', 'shift')", false, {"Unknown keyboard key: Escape"},
         {"key 81 down", "key 81 up"}, none, none},
        {"vav.keyboard('a', 'press', 'hyper')", false, {"Unknown keyboard modifier: hyper"},
         {"key 1 down", "key 1 up"}, none, none},
        {"vav.mediaKey('play_pause')", false, none, {"key 99 down", "key 99 up"}, none, none},
        {"vav.mediaKey('mute')", false, none, {"key 95 down", "key 95 up"}, none, none},
        {"vav.mediaKey()", false, {"vav.mediaKey: invalid parameter 1"}, none, none, none},
        {"vav.mediaKey('volume_up', {})", false, {"vav.mediaKey: invalid parameter 2"}, none, none, none},
        // Mouse.
        {"vav.mouse('left', 'down', 'shift')", false, none, none, {"mouse.button 1 1 1"}, none},
        {"vav.mouse('right', 'click')", false, none, none, {"mouse.button 2 3 0"}, none},
        {"vav.mouse('left')", false, {"vav.mouse: invalid parameter 2"}, none, none, none},
        {"vav.mouseScrollBy(3)", false, none, none, {"mouse.scroll 3"}, none},
        {"vav.mouseScrollBy('-3')", false, none, none, {"mouse.scroll -3"}, none},
        {"vav.mouseScrollBy(2.6)", false, none, none, {"mouse.scroll 3"}, none},
        {"vav.mouseScrollBy(-2.6)", false, none, none, {"mouse.scroll -3"}, none},
        {"vav.mouseScrollBy(2.5)", false, none, none, {"mouse.scroll 2"}, none},
        {"vav.mouseScrollBy(1e12)", false, none, none, {"mouse.scroll 1000"}, none},
        {"vav.mouseScrollBy(-1/0)", false, none, none, {"mouse.scroll -1000"}, none},
        {"vav.mouseScrollBy('x')", false, {"vav.mouseScrollBy: invalid parameter"}, none, none, none},
        {"vav.mouseScrollBy(0/0)", false, {"vav.mouseScrollBy: invalid parameter"}, none, none, none},
        {"vav.controlMouse(true)", false, none, none, {"mousePointer.active 1"}, none},
        {"vav.controlMouse(1)", false, {"vav.controlMouse: parameter must be boolean value."}, none, none, none},
        {"vav.centerMousePosition()", false, none, none, {"mousePointer.center"}, none},
        // Presentation pointer and zoom.
        {"vav.presentationPointer(true, false)", false, none, none,
         {"overlay.pointer 1 0", "presentation.active 1"}, none},
        {"vav.presentationPointer(true)", false, {"vav.presentationPointer: parameters must be boolean values."},
         none, none, none},
        {"vav.centerPresentationPointer()", false, none, none, {"presentation.center"}, none},
        {"vav.presentationPointerZoom(true)", false, none, none,
         {"overlay.zoomCenter 0.25 0.75", "overlay.zoom 2.5 force"}, none},
        {"vav.presentationPointerZoom(false)", false, none, none, {"overlay.zoom 1 force"}, none},
        {"vav.presentationPointerZoom('on')", false,
         {"vav.presentationPointerZoom: parameter must be boolean value."}, none, none, none},
        // Console.
        {"vav.debug('hello', 'ignored')", false, {"hello"}, none, none, none},
        {"vav.debug(12)", false, {"12"}, none, none, none},
        {"vav.debug({})", false, {"vav.debug: parameter cannot be represented as string."}, none, none, none},
        {"vav.debug()", false, {"vav.debug: parameter cannot be represented as string."}, none, none, none},
        {"vav.midi(1, 2, 3)", false, {notSupported("midi")}, none, none, none},
        {"vav.midiMachineControl()", false, {notSupported("midiMachineControl")}, none, none, none},
        {"vav.midiShowControlRaw('x')", false, {notSupported("midiShowControl")}, none, none, none},
        {"vav.setLockingPolicy('Standard')", false, {"vav.setLockingPolicy: unknown locking policy: Standard"},
         none, none, none},
        {"vav.setLockingPolicy()", false, {"vav.setLockingPolicy: invalid parameter 1"}, none, none, none},
        // The armband: silent without one.
        {"vav.unlock() vav.lock() vav.vibrate() vav.notifyUserAction() vav.unlock(nil)", false, none, none, none,
         none},
        {"vav.unlock()", true, none, none, none, {"unlock(0)"}},
        {"vav.unlock('hold')", true, none, none, none, {"unlock(1)"}},
        {"vav.unlock(nil)", true, {"vav.unlock: invalid parameter 1"}, none, none, none},
        {"vav.unlock('forever')", true, {"Unknown unlock type: forever"}, none, none, {"unlock(0)"}},
        {"vav.vibrate()", true, {"vav.vibrate: invalid parameter 1"}, none, none, none},
        {"vav.vibrate('long')", true, none, none, none, {"vibrate(2)"}},
        {"vav.lock() vav.notifyUserAction()", true, none, none, none, {"lock()", "notifyUserAction(0)"}},
    };
    for (const Case& c : cases) {
        // Names the failing call, since all cases share the same four expectations.
        SCOPED_TRACE(c.call + (c.armband ? " (armband)" : ""));
        const Outcome outcome = run(c.call, c.armband);
        EXPECT_EQ(outcome.console, c.console);
        EXPECT_EQ(outcome.keys, c.keys);
        EXPECT_EQ(outcome.collaborators, c.collaborators);
        EXPECT_EQ(outcome.armband, c.armband_);
    }
}

TEST(ScriptApi, FailuresBelowAFunctionAreSwallowedAndTheScriptGoesOn)
{
    // The armband refuses: nothing is written.
    for (const char* command : {"vibrate", "unlock", "lock", "notifyUserAction"}) {
        SCOPED_TRACE(command);
        // vibrate gets a valid argument because a bare call would stop at the parameter check and
        // never reach the armband. The debug call behind it shows that the script went on.
        const std::string call = std::string("vav.") + command + (std::string(command) == "vibrate" ? "('short')" : "()") +
                                 " vav.debug('after')";
        const Outcome outcome = run(call, true, command);
        EXPECT_EQ(outcome.console, Strings{"after"});
        // The one recorded call proves that the command was tried and failed, and was not skipped.
        EXPECT_EQ(outcome.armband.size(), 1u);
    }

    // A collaborator throws: the guard drops it.
    SchemeFixture fixture;
    // Makes center() throw a std::runtime_error from C++ code below the script's call.
    fixture.mousePointer.throws = true;
    auto scheme = fixture.scheme("scriptId = 'g'\nfunction run() vav.centerMousePosition() vav.debug('after') end");
    ConnectorScript& script = scriptOf(*scheme);
    // True means that the callback ended normally: the exception reached neither the script as an
    // error nor runCallback.
    EXPECT_TRUE(script.runCallback([&] { script.state.callScriptFunction("run", Strings{}); }));
    EXPECT_EQ(fixture.console.lines, Strings{"after"});
}

// The calls run while the script loads, as top-level statements. Cases that expect a refused name
// or a missing argument to change nothing first set 'none', so that policy 0 staying in place can
// be told from the default of 1. The nil case starts from that default and must keep it.
TEST(ScriptApi, LockingPolicyIsSetOnlyByExactNames)
{
    struct Case {
        const char* call;
        std::uint32_t policy;
    };
    const Case cases[] = {
        {"vav.setLockingPolicy('none')", 0},
        {"vav.setLockingPolicy('none') vav.setLockingPolicy('standard')", 1},
        {"vav.setLockingPolicy('none') vav.setLockingPolicy('Standard')", 0},
        {"vav.setLockingPolicy('none') vav.setLockingPolicy()", 0},
        {"vav.setLockingPolicy(nil)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        SchemeFixture fixture;
        auto scheme = fixture.scheme(std::string("scriptId = 'p'\n") + c.call);
        EXPECT_EQ(scriptOf(*scheme).lockingPolicy, c.policy);
    }
}

// Reads the script's answer to `expression` as text.
std::string evaluate(ConnectorScript& script, const std::string& expression)
{
    // Each load replaces the global `probe`, so one script can be asked again and again while its
    // mirrored state stays.
    script.state.loadScript("function probe() return " + expression + " end", "probe");
    std::string text;
    // A failed call leaves the text empty, and so does an expression without a result; tests can
    // therefore also use evaluate() just for an expression's effect.
    script.runCallback([&] { script.state.callScriptFunctionForString("probe", Strings{}, text); });
    return text;
}

TEST(ScriptApi, ReadingsFollowTheMirroredArmband)
{
    SchemeFixture fixture;
    auto scheme = fixture.scheme("scriptId = 'r'");
    ConnectorScript& script = scriptOf(*scheme);
    const std::string angles = "string.format('%.2f %.2f %.2f', vav.getRoll(), vav.getPitch(), vav.getYaw())";
    // getOrientationWorld() returns three values, which as the last argument all spread into the
    // format.
    const std::string forward = "string.format('%.2f %.2f %.2f', vav.getOrientationWorld())";

    // No event has arrived yet, so these are the starting values: unknown names, zero angles and a
    // forward axis along x.
    EXPECT_EQ(evaluate(script, "vav.getArm() .. ' ' .. vav.getXDirection()"), "unknown unknown");
    EXPECT_EQ(evaluate(script, "tostring(vav.getRoll() == 0 and vav.getPitch() == 0 and vav.getYaw() == 0)"), "true");
    EXPECT_EQ(evaluate(script, forward), "1.00 0.00 0.00");
    EXPECT_EQ(evaluate(script, "tostring(vav.isUnlocked()) .. tostring(vav.mouseControlEnabled())"), "falsefalse");

    // 90 degrees about z: the forearm axis turns from x to y; gravity along
    // x reads along y in the world.
    const float half = 0.70710678f;
    // The components are x, y, z, w. A turn of 90 degrees about z holds the sine and cosine of 45
    // degrees, both 0.7071, in z and w.
    script.onOrientation({0.0f, 0.0f, half, half});
    script.onAccelerometer({1.0f, 0.0f, 0.0f});
    script.onGyroscope({4.0f, 5.0f, 6.0f});
    EXPECT_EQ(evaluate(script, forward), "0.00 1.00 0.00");
    EXPECT_EQ(evaluate(script, "string.format('%.2f %.2f %.2f', vav.getAccelWorld())"), "0.00 1.00 0.00");
    // getAccel() and getGyro() give the readings in the armband's own frame: the same acceleration
    // that reads 0 1 0 in the world stays 1 0 0 here.
    EXPECT_EQ(evaluate(script, "string.format('%g %g %g', vav.getAccel())"), "1 0 0");
    EXPECT_EQ(evaluate(script, "string.format('%g %g %g', vav.getGyro())"), "4 5 6");

    // Pitch and roll change sign toward the elbow; yaw does not.
    script.onOrientation({0.3f, 0.2f, 0.1f, 0.927f});
    const std::string wrist = evaluate(script, angles);
    // Arm 1 is left and direction 1 is toward the elbow; the pair 0, 0 further down is right and
    // toward the wrist. The orientation is not sent again, so the new signs come from the sync
    // alone.
    script.onArmSynced(1, 1);
    EXPECT_EQ(evaluate(script, "vav.getArm() .. ' ' .. vav.getXDirection()"), "left towardElbow");
    const std::string elbow = evaluate(script, angles);
    float r1, p1, y1, r2, p2, y2;
    // Stops the test unless all three numbers were read; the floats would otherwise be compared
    // uninitialized.
    ASSERT_EQ(std::sscanf(wrist.c_str(), "%f %f %f", &r1, &p1, &y1), 3);
    ASSERT_EQ(std::sscanf(elbow.c_str(), "%f %f %f", &r2, &p2, &y2), 3);
    // Zero equals its own negative, so the sign checks below would prove nothing for a zero angle.
    EXPECT_NE(r1, 0.0f);
    EXPECT_NE(p1, 0.0f);
    EXPECT_FLOAT_EQ(r2, -r1);
    EXPECT_FLOAT_EQ(p2, -p1);
    EXPECT_FLOAT_EQ(y2, y1);
    script.onArmSynced(0, 0);
    EXPECT_EQ(evaluate(script, "vav.getArm() .. ' ' .. vav.getXDirection()"), "right towardWrist");

    // The quaternion is used as it comes, times its conjugate: a length of 2
    // scales by 4 (its inverse would not scale at all).
    script.onOrientation({0.0f, 0.0f, 0.0f, 2.0f});
    EXPECT_EQ(evaluate(script, forward), "4.00 0.00 0.00");

    // A fixed clock makes the reading exact.
    script.clock = [] { return std::uint64_t(1234567); };
    EXPECT_EQ(evaluate(script, "vav.getTimeMilliseconds()"), "1234567");
    // The streamed front() is evaluated only when the check fails, so it is never called on an
    // empty list.
    EXPECT_TRUE(fixture.console.lines.empty()) << fixture.console.lines.front();
}

// The forearm axis points back along x unless the armband is known to face
// the wrist; pitch and roll change sign only toward the elbow.
TEST(ScriptApi, EveryDirectionButTowardTheWristTurnsTheForearmAxis)
{
    // `forwardY` is the y part of the forward axis as formatted text; `angleSign` is the factor
    // against the roll measured before any sync.
    struct Case {
        std::uint32_t xDirection;
        const char* forwardY;
        float angleSign;
    };
    // Direction 2 tells the two rules apart: the axis turns back as it does toward the elbow, but
    // the roll keeps its sign.
    const Case cases[] = {
        {0, "1.00", 1.0f},
        {1, "-1.00", -1.0f},
        {2, "-1.00", 1.0f},
    };
    SchemeFixture fixture;
    auto scheme = fixture.scheme("scriptId = 'x'");
    ConnectorScript& script = scriptOf(*scheme);
    script.onOrientation({0.3f, 0.2f, 0.1f, 0.927f});
    const std::string roll = "string.format('%.4f', vav.getRoll())";
    // The reference is taken before onArmSynced() is first called.
    const std::string wristRoll = evaluate(script, roll);
    // 90 degrees about z: the axis reads along y.
    const float half = 0.70710678f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xDirection);
        script.onArmSynced(0, c.xDirection);
        // Each case needs two orientations: the plain quarter turn, which puts the whole axis on y
        // so that its sign is easy to read, and then the tilt of the reference for the roll.
        script.onOrientation({0.0f, 0.0f, half, half});
        EXPECT_EQ(evaluate(script, "string.format('%.2f', select(2, vav.getOrientationWorld()))"), c.forwardY);
        script.onOrientation({0.3f, 0.2f, 0.1f, 0.927f});
        // Both rolls pass through the same four-decimal text, so equal magnitudes stay equal after
        // rounding and only the sign can differ.
        EXPECT_FLOAT_EQ(std::stof(evaluate(script, roll)), c.angleSign * std::stof(wristRoll));
    }
    EXPECT_TRUE(fixture.console.lines.empty()) << fixture.console.lines.front();
}

TEST(ScriptApi, ZoomCountsAsActiveUntilItIsBackAtOne)
{
    SchemeFixture fixture;
    // Holds the shown factor until finishZoom(), so the test can look at the state in the middle
    // of a zoom.
    fixture.overlay.animate = true;
    auto scheme = fixture.scheme("scriptId = 'z'");
    ConnectorScript& script = scriptOf(*scheme);
    EXPECT_EQ(evaluate(script, "tostring(vav.presentationPointerZoomActive())"), "false");
    evaluate(script, "vav.presentationPointerZoom(true)");
    // Shown and target are now both 2.5: nothing is animating, so the zoom must count as active
    // because of its factor.
    fixture.overlay.finishZoom();
    EXPECT_EQ(evaluate(script, "tostring(vav.presentationPointerZoomActive())"), "true");
    // The target drops to 1 while 2.5 is still shown, so the zoom is active until the next
    // finishZoom() brings the shown factor to 1 as well.
    evaluate(script, "vav.presentationPointerZoom(false)");
    EXPECT_EQ(evaluate(script, "tostring(vav.presentationPointerZoomActive())"), "true");
    fixture.overlay.finishZoom();
    EXPECT_EQ(evaluate(script, "tostring(vav.presentationPointerZoomActive())"), "false");
    evaluate(script, "vav.presentationPointer(true, true)");
    EXPECT_EQ(evaluate(script, "tostring(vav.presentationPointerEnabled()) .. tostring(vav.presentationPointerTailEnabled())"),
              "truetrue");
}

} // namespace
