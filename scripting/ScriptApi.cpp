/*
 * Connects a connector's Lua calls to the armband, the keyboard and mouse, the overlay and the
 * pointers. registerScriptApi binds every handler in kRows to one ConnectorScript; a handler finds
 * its arguments on the Lua stack from index 1 and returns how many results it pushed. State shared
 * between calls lives in that ConnectorScript, whose device pointers may be null, and then the
 * effect is skipped. Words from the script become numbers through ScriptVocabulary, and complaints
 * go through write to the output callback. The bindings hold the ConnectorScript's address, so it
 * must stay in place for as long as its state can call them.
 */
#include "scripting/ScriptApi.h"

#include "bridge/OrientationMath.h"
#include "bridge/agents/IPointerController.h"
#include "bridge/agents/ISystemOverlay.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/ISystemMouse.h"
#include "bridge/platform/KeyInjection.h"
#include "bridge/platform/KeyTables.h"
#include "scripting/ConnectorScript.h"
#include "scripting/PlatformName.h"
#include "scripting/ScriptVocabulary.h"

#include <QQuaternion>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The one string behind setMidiOutputPortName and midiOutputPortName.
std::string& storedMidiOutputPortName()
{
    // Built on the first call, so code that runs during static initialisation still finds a
    // constructed string.
    static std::string name;
    return name;
}

using Handler = int (*)(ConnectorScript&, lua_State*);

// The two values setLockingPolicy stores in the script.
constexpr std::uint32_t kLockingPolicyNone = 0;
constexpr std::uint32_t kLockingPolicyStandard = 1;
// What unlock uses when the script passes no type.
constexpr std::uint32_t kTimedUnlock = 0;
// Far more than any wheel turns at once, and small enough that the wheel's
// own arithmetic (lines times a step) cannot overflow.
constexpr double kMaxScrollLines = 1000.0;
// The factor set by presentationPointerZoom(true); passing false goes back to kNoZoomFactor.
constexpr float kZoomInFactor = 2.5f;
// Exactly representable as a float, so presentationPointerZoomActive can compare against it with
// !=.
constexpr float kNoZoomFactor = 1.0f;

// Without an output callback the line is dropped, so handlers can report without checking first.
void write(ConnectorScript& script, const std::string& line)
{
    if (script.outputCallback)
        script.outputCallback(line);
}

// At most a little more than a console line: names are short, and the
// console cuts longer lines anyway, so a huge argument is never copied.
std::string textAt(lua_State* L, int index)
{
    // The argument must be a string or a number: for other types lua_tolstring returns null, which
    // std::string cannot take. Callers therefore test with lua_isstring first.
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    // The explicit length keeps embedded zero bytes. The extra byte leaves a cut text longer than
    // the limit, so it still differs from one that just fits.
    return std::string(text, std::min(length, ScriptOutputLimiter::kMaxLineBytes + 1));
}

// Arguments 1..count must be text; one line per one that is not.
bool checkStringArguments(ConnectorScript& script, lua_State* L, int count, const char* prefix)
{
    // The loop goes on after a bad argument, so one call reports all of them.
    bool ok = true;
    for (int i = 1; i <= count; ++i) {
        // Numbers pass as well, since Lua can turn them into text. An index past the last argument
        // is not a string, so a missing argument is reported here too.
        if (!lua_isstring(L, i)) {
            write(script, prefix + std::to_string(i));
            ok = false;
        }
    }
    return ok;
}

// The passed arguments must be text, and at least `needed` must be passed; a
// missing one is reported by its index, as a wrong one is.
bool checkPassedStringArguments(ConnectorScript& script, lua_State* L, int needed, const char* prefix)
{
    // Counts everything passed, so optional trailing arguments such as modifiers are checked too,
    // and later textAt calls on them meet their precondition.
    const int count = lua_gettop(L);
    if (!checkStringArguments(script, L, count, prefix))
        return false;
    // Names just the first missing argument. With `needed` 2, a call passing one argument gives
    // count 1 and reports parameter 2; a call passing none reports parameter 1.
    if (count < needed) {
        write(script, prefix + std::to_string(count + 1));
        return false;
    }
    return true;
}

// Combines the modifiers by OR, so their order and repeats make no difference; with none passed
// the mask is 0. Run checkPassedStringArguments first, because textAt needs text at each index.
int readModifierArguments(ConnectorScript& script, lua_State* L)
{
    const ScriptVocabulary& vocabulary = ScriptVocabulary::instance();
    int mask = 0;
    // Modifiers start at 3, after the key or button and the edge.
    for (int i = 3; i <= lua_gettop(L); ++i)
        mask |= static_cast<int>(vocabulary.keyboardModifierFromString(textAt(L, i), script.outputCallback));
    return mask;
}

// QQuaternion takes the scalar part first, so w leads here.
QQuaternion orientationOf(const ConnectorScript& script)
{
    const auto& q = script.orientation;
    return QQuaternion(q.w, q.x, q.y, q.z);
}

// q·v·q* with the quaternion as stored (not normalised).
void rotate(const vav::Quaternion<float>& q, float vx, float vy, float vz, float out[3])
{
    // r = q·(v, 0)
    const float rw = -q.x * vx - q.y * vy - q.z * vz;
    // A quarter turn about z shows the two steps: with w = z = 0.7071 and v = (1, 0, 0), rx and ry
    // are both 0.7071 and rw and rz are 0. The second product then gives (0, 1, 0), so x has
    // turned into y.
    const float rx = q.w * vx + q.y * vz - q.z * vy;
    const float ry = q.w * vy + q.z * vx - q.x * vz;
    const float rz = q.w * vz + q.x * vy - q.y * vx;
    // r·q*, q* = (-x, -y, -z, w)
    const float cx = -q.x, cy = -q.y, cz = -q.z, cw = q.w;
    // Only the vector part is worked out. The result is scaled by the squared length of q: with w
    // = 2, the rest 0 and v = (1, 0, 0), rx is 2 and out[0] is 4. A unit quaternion keeps the
    // length.
    out[0] = rw * cx + rx * cw + ry * cz - rz * cy;
    out[1] = rw * cy - rx * cz + ry * cw + rz * cx;
    out[2] = rw * cz + rx * cy - ry * cx + rz * cw;
}

// Pushes three separate numbers, not a table, and returns their count so that a handler can pass
// it straight on to Lua.
int pushVector(lua_State* L, const float v[3])
{
    for (int i = 0; i < 3; ++i)
        lua_pushnumber(L, v[i]);
    return 3;
}

// Only 1 counts. For an unknown direction (2) getRoll and getPitch keep their sign, while
// getOrientationWorld turns the axis.
bool towardElbow(const ConnectorScript& script)
{
    return script.xDirection == 1;
}

// Armband commands: the library's refusal is dropped without a word.
template <typename Command>
void armbandCommand(ConnectorScript& script, Command&& command)
{
    if (!script.vav)
        return;
    // The command must not call into Lua: a Lua error is thrown as a pointer, and this catch-all
    // would swallow it.
    try {
        command(*script.vav);
    } catch (...) {
    }
}

int vibrate(ConnectorScript& script, lua_State* L)
{
    // Comes before the argument check, so a bad argument is reported only while an armband is
    // attached.
    if (!script.vav)
        return 0;
    if (!checkStringArguments(script, L, 1, "vav.vibrate: invalid parameter "))
        return 0;
    // Translated outside armbandCommand, so only what the armband throws is dropped there; an
    // exception from the vocabulary reaches the guard in registerScriptApi.
    const std::uint32_t type = ScriptVocabulary::instance().vibrationTypeFromString(textAt(L, 1), script.outputCallback);
    armbandCommand(script, [&](QVav& vav) { vav.vibrate(type); });
    return 0;
}

// Only records the policy in the script; no command goes to the armband from here. The match is
// exact, so "None" is unknown, and an unknown policy leaves the earlier one in force.
int setLockingPolicy(ConnectorScript& script, lua_State* L)
{
    if (!checkStringArguments(script, L, 1, "vav.setLockingPolicy: invalid parameter "))
        return 0;
    const std::string policy = textAt(L, 1);
    if (policy == "none")
        script.lockingPolicy = kLockingPolicyNone;
    else if (policy == "standard")
        script.lockingPolicy = kLockingPolicyStandard;
    else
        write(script, "vav.setLockingPolicy: unknown locking policy: " + policy);
    return 0;
}

int unlock(ConnectorScript& script, lua_State* L)
{
    if (!script.vav)
        return 0;
    std::uint32_t type = kTimedUnlock;
    // Tests whether an argument was passed, not its value: vav.unlock() uses the timed unlock, but
    // vav.unlock(nil) reports parameter 1 and unlocks nothing.
    if (lua_gettop(L) >= 1) {
        if (!checkStringArguments(script, L, 1, "vav.unlock: invalid parameter "))
            return 0;
        type = ScriptVocabulary::instance().unlockTypeFromString(textAt(L, 1), script.outputCallback);
    }
    armbandCommand(script, [&](QVav& vav) { vav.unlock(type); });
    return 0;
}

int lock(ConnectorScript& script, lua_State*)
{
    armbandCommand(script, [](QVav& vav) { vav.lock(); });
    return 0;
}

// Answers from the script's own field. Neither lock nor unlock writes that field here, so a script
// should not take a command as done until this value changes.
int isUnlocked(ConnectorScript& script, lua_State* L)
{
    lua_pushboolean(L, script.unlocked);
    return 1;
}

int notifyUserAction(ConnectorScript& script, lua_State*)
{
    armbandCommand(script, [](QVav& vav) { vav.notifyUserAction(); });
    return 0;
}

// Rotates the unit x axis by the current orientation. With the identity quaternion the result is
// (1, 0, 0) when facing the wrist and (-1, 0, 0) otherwise.
int getOrientationWorld(ConnectorScript& script, lua_State* L)
{
    float v[3];
    // Only an armband known to face the wrist keeps the axis; "unknown" (2)
    // turns it like "toward elbow".
    rotate(script.orientation, script.xDirection == 0 ? 1.0f : -1.0f, 0.0f, 0.0f, v);
    return pushVector(L, v);
}

int getRoll(ConnectorScript& script, lua_State* L)
{
    // The stored quaternion is read afresh on each call, so the angle follows the latest
    // orientation in the script.
    const float roll = quaternionRoll(orientationOf(script));
    lua_pushnumber(L, towardElbow(script) ? -roll : roll);
    return 1;
}

int getPitch(ConnectorScript& script, lua_State* L)
{
    const float pitch = quaternionPitch(orientationOf(script));
    lua_pushnumber(L, towardElbow(script) ? -pitch : pitch);
    return 1;
}

// The same for either x direction, unlike getRoll and getPitch.
int getYaw(ConnectorScript& script, lua_State* L)
{
    lua_pushnumber(L, quaternionYaw(orientationOf(script)));
    return 1;
}

// The stored values as they are, without applying the orientation or the x direction.
int getAccel(ConnectorScript& script, lua_State* L)
{
    const float v[3] = {script.accelerometer.x, script.accelerometer.y, script.accelerometer.z};
    return pushVector(L, v);
}

// Uses the orientation alone; the x direction plays no part, unlike in getOrientationWorld.
int getAccelWorld(ConnectorScript& script, lua_State* L)
{
    float v[3];
    rotate(script.orientation, script.accelerometer.x, script.accelerometer.y, script.accelerometer.z, v);
    return pushVector(L, v);
}

int getGyro(ConnectorScript& script, lua_State* L)
{
    const float v[3] = {script.gyroscope.x, script.gyroscope.y, script.gyroscope.z};
    return pushVector(L, v);
}

int getArm(ConnectorScript& script, lua_State* L)
{
    // Without a sync the stored arm is ignored. Once synced, 1 is left and every other value reads
    // as right.
    if (!script.armSynced)
        lua_pushliteral(L, "unknown");
    else if (script.arm == 1)
        lua_pushliteral(L, "left");
    else
        lua_pushliteral(L, "right");
    return 1;
}

int getXDirection(ConnectorScript& script, lua_State* L)
{
    // Once synced, only 0 reads as toward the wrist; every other value, 2 included, gives
    // "towardElbow", in line with the axis in getOrientationWorld.
    if (!script.armSynced)
        lua_pushliteral(L, "unknown");
    else if (script.xDirection == 0)
        lua_pushliteral(L, "towardWrist");
    else
        lua_pushliteral(L, "towardElbow");
    return 1;
}

int getTimeMilliseconds(ConnectorScript& script, lua_State* L)
{
    // With no clock set the time stays at 0, so differences a script takes between two calls are 0
    // as well.
    lua_pushnumber(L, static_cast<lua_Number>(script.clock ? script.clock() : 0));
    return 1;
}

int debug(ConnectorScript& script, lua_State* L)
{
    // Only the first argument is written, and numbers are accepted. Nil, booleans and tables get
    // the message below instead.
    if (lua_isstring(L, 1))
        write(script, textAt(L, 1));
    else
        write(script, "vav.debug: parameter cannot be represented as string.");
    return 0;
}

// Arguments are not looked at and no error is raised, so a script that calls it carries on.
int midi(ConnectorScript& script, lua_State*)
{
    write(script, std::string("vav.midi is currently not supported on ") + kPlatformName + ".");
    return 0;
}

int midiMachineControl(ConnectorScript& script, lua_State*)
{
    write(script, std::string("vav.midiMachineControl is currently not supported on ") + kPlatformName + ".");
    return 0;
}

int midiShowControlRaw(ConnectorScript& script, lua_State*)
{
    // The text names the function without "Raw", as it always has.
    write(script, std::string("vav.midiShowControl is currently not supported on ") + kPlatformName + ".");
    return 0;
}

int centerMousePosition(ConnectorScript& script, lua_State*)
{
    if (script.mousePointer)
        script.mousePointer->center();
    return 0;
}

int controlMouse(ConnectorScript& script, lua_State* L)
{
    // Asks for a real boolean because Lua counts 0 and "false" as true, which would switch control
    // on by mistake.
    if (lua_type(L, 1) != LUA_TBOOLEAN) {
        write(script, "vav.controlMouse: parameter must be boolean value.");
        return 0;
    }
    const bool enabled = lua_toboolean(L, 1) != 0;
    // Recorded even when there is no pointer, so mouseControlEnabled reports what the script last
    // asked for.
    script.mouseControlEnabled = enabled;
    if (script.mousePointer)
        script.mousePointer->setActive(enabled);
    return 0;
}

int mouseControlEnabled(ConnectorScript& script, lua_State* L)
{
    lua_pushboolean(L, script.mouseControlEnabled);
    return 1;
}

int keyboard(ConnectorScript& script, lua_State* L)
{
    if (!checkPassedStringArguments(script, L, 2, "vav.keyboard: invalid parameter "))
        return 0;
    const ScriptVocabulary& vocabulary = ScriptVocabulary::instance();
    const auto key = vocabulary.keyboardKeyFromString(textAt(L, 1), script.outputCallback);
    const auto edge = vocabulary.keyboardEdgeFromString(textAt(L, 2), script.outputCallback);
    const int modifiers = readModifierArguments(script, L);
    // heldInput goes along so that a key left down is known to the script and can be let go when
    // it closes.
    sendKeyPress(script.heldInput, static_cast<int>(key), static_cast<int>(edge), modifiers);
    return 0;
}

int mouse(ConnectorScript& script, lua_State* L)
{
    if (!checkPassedStringArguments(script, L, 2, "vav.mouse: invalid parameter "))
        return 0;
    const ScriptVocabulary& vocabulary = ScriptVocabulary::instance();
    const auto button = static_cast<int>(vocabulary.mouseButtonFromString(textAt(L, 1), script.outputCallback));
    const auto edge = static_cast<int>(vocabulary.mouseEdgeFromString(textAt(L, 2), script.outputCallback));
    const int modifiers = readModifierArguments(script, L);
    if (script.systemMouse) {
        script.systemMouse->button(button, edge, modifiers);
        // Noted only after the mouse took the call, so without a mouse, or when the call throws,
        // heldInput does not list a button that was never sent.
        script.heldInput.noteButton(button, edge);
    }
    return 0;
}

int mouseScrollBy(ConnectorScript& script, lua_State* L)
{
    // Numeric text such as "3" counts as a number too. The 0 only fills in for other types, which
    // the next test reports.
    const lua_Number lines = lua_isnumber(L, 1) ? lua_tonumber(L, 1) : 0;
    // NaN has to stop here: it fails both clamp comparisons below, and converting it to int is
    // undefined.
    if (!lua_isnumber(L, 1) || std::isnan(lines)) {
        write(script, "vav.mouseScrollBy: invalid parameter");
        return 0;
    }
    // Rounded half to even (the default rounding mode), as the 32-bit build
    // did, then clamped so that no huge count overflows on its way down.
    double rounded = std::nearbyint(static_cast<double>(lines));
    // Examples: 2.5 rounds to 2 and 3.5 to 4, while 1e9 and infinity both end as 1000. Clamping
    // before the cast keeps the value within int.
    if (rounded > kMaxScrollLines)
        rounded = kMaxScrollLines;
    else if (rounded < -kMaxScrollLines)
        rounded = -kMaxScrollLines;
    if (script.systemMouse)
        script.systemMouse->scroll(static_cast<int>(rounded));
    return 0;
}

// The keyboard key of each media key, by media key index.
constexpr int kMediaKeyToKeyIndex[] = {0, 95, 94, 93, 99, 96, 97};

int mediaKey(ConnectorScript& script, lua_State* L)
{
    if (!checkPassedStringArguments(script, L, 1, "vav.mediaKey: invalid parameter "))
        return 0;
    const auto media = ScriptVocabulary::instance().mediaKeyFromString(textAt(L, 1), script.outputCallback);
    // The bounds check guards the lookup: the table has seven entries, so index 1 gives key 95,
    // while index 0 and anything from 7 up give key 0.
    const int key = media < std::size(kMediaKeyToKeyIndex) ? kMediaKeyToKeyIndex[media] : 0;
    // Press and release go in one call, so a media key does not stay held.
    sendKeyPress(script.heldInput, key, KeyActionPress | KeyActionRelease, 0);
    return 0;
}

int presentationPointer(ConnectorScript& script, lua_State* L)
{
    // Both arguments are required: a missing second one is not a boolean, so
    // vav.presentationPointer(true) reports and changes nothing.
    if (lua_type(L, 1) != LUA_TBOOLEAN || lua_type(L, 2) != LUA_TBOOLEAN) {
        write(script, "vav.presentationPointer: parameters must be boolean values.");
        return 0;
    }
    const bool visible = lua_toboolean(L, 1) != 0;
    const bool tail = lua_toboolean(L, 2) != 0;
    // The overlay and the pointer controller are set independently, so either may be absent and
    // the other still follows.
    if (script.systemOverlay)
        script.systemOverlay->setPointerVisible(visible, tail);
    if (script.presentationPointer)
        script.presentationPointer->setActive(visible);
    return 0;
}

// Asks the overlay instead of remembering the last request; without an overlay the answer is
// false.
int presentationPointerEnabled(ConnectorScript& script, lua_State* L)
{
    lua_pushboolean(L, script.systemOverlay && script.systemOverlay->pointerVisible());
    return 1;
}

int presentationPointerTailEnabled(ConnectorScript& script, lua_State* L)
{
    lua_pushboolean(L, script.systemOverlay && script.systemOverlay->tailVisible());
    return 1;
}

int centerPresentationPointer(ConnectorScript& script, lua_State*)
{
    if (script.presentationPointer)
        script.presentationPointer->center();
    return 0;
}

int presentationPointerZoom(ConnectorScript& script, lua_State* L)
{
    if (lua_type(L, 1) != LUA_TBOOLEAN) {
        write(script, "vav.presentationPointerZoom: parameter must be boolean value.");
        return 0;
    }
    ISystemOverlay* overlay = script.systemOverlay;
    if (!overlay)
        return 0;
    if (lua_toboolean(L, 1)) {
        // The centre is set before the factor, so the zoom starts about the overlay's present x
        // and y rather than an earlier centre.
        overlay->setZoomCenter(overlay->x(), overlay->y());
        overlay->setZoomFactor(kZoomInFactor, true);
    } else {
        // The centre is left alone, so zooming out uses the one set when zooming in.
        overlay->setZoomFactor(kNoZoomFactor, true);
    }
    return 0;
}

int presentationPointerZoomActive(ConnectorScript& script, lua_State* L)
{
    // A zoom still animating back counts as active.
    lua_pushboolean(L, script.systemOverlay && script.systemOverlay->zoomFactor() != kNoZoomFactor);
    return 1;
}

// Ties the name scripts call to its handler; renaming one breaks the connectors that use it.
struct Row {
    const char* name;
    Handler handler;
    // Runs inside the catch-all guard; the rest only read fields or the clock.
    bool guarded;
};

// A handler is reachable from Lua only through its row here. Mark a row guarded when its handler
// can throw a C++ exception, because the wrapper of an unguarded row catches nothing.
const Row kRows[] = {
    {"vibrate", vibrate, true},
    {"setLockingPolicy", setLockingPolicy, true},
    {"unlock", unlock, true},
    {"lock", lock, true},
    {"isUnlocked", isUnlocked, false},
    {"notifyUserAction", notifyUserAction, true},
    {"getOrientationWorld", getOrientationWorld, false},
    {"getRoll", getRoll, true},
    {"getPitch", getPitch, true},
    {"getYaw", getYaw, true},
    {"getAccel", getAccel, false},
    {"getAccelWorld", getAccelWorld, false},
    {"getGyro", getGyro, false},
    {"getArm", getArm, true},
    {"getXDirection", getXDirection, true},
    {"getTimeMilliseconds", getTimeMilliseconds, false},
    {"debug", debug, true},
    {"midi", midi, true},
    {"midiMachineControl", midiMachineControl, true},
    {"midiShowControlRaw", midiShowControlRaw, true},
    {"centerMousePosition", centerMousePosition, true},
    {"controlMouse", controlMouse, true},
    {"mouseControlEnabled", mouseControlEnabled, false},
    {"keyboard", keyboard, true},
    {"mouse", mouse, true},
    {"mouseScrollBy", mouseScrollBy, true},
    {"mediaKey", mediaKey, true},
    {"presentationPointer", presentationPointer, true},
    {"presentationPointerEnabled", presentationPointerEnabled, true},
    {"presentationPointerTailEnabled", presentationPointerTailEnabled, true},
    {"centerPresentationPointer", centerPresentationPointer, true},
    {"presentationPointerZoom", presentationPointerZoom, true},
    {"presentationPointerZoomActive", presentationPointerZoomActive, true},
};

} // namespace

void registerScriptApi(ConnectorScript& script)
{
    script.state.openSafeLibraries();
    script.state.setGlobalString("platform", kPlatformName);
    for (const Row& row : kRows) {
        // The pointer and the handler are captured by value, since the lambdas outlive this loop
        // and references to its locals would dangle.
        ConnectorScript* target = &script;
        const Handler handler = row.handler;
        if (!row.guarded) {
            script.state.registerScriptFunction("vav", row.name,
                                                [target, handler](lua_State* L) { return handler(*target, L); });
            continue;
        }
        script.state.registerScriptFunction("vav", row.name, [target, handler](lua_State* L) {
            // The number of arguments, taken before the handler pushes anything.
            const int base = lua_gettop(L);
            try {
                return handler(*target, L);
            } catch (void*) {
                // Lua's own error (this build throws it as a pointer): it
                // must keep unwinding to its protected call.
                throw;
            } catch (...) {
                // Drops whatever the handler pushed before it failed: with two arguments and one
                // result pushed, the stack goes from three back to two. The script sees a call
                // that returned nothing.
                lua_settop(L, base);
                return 0;
            }
        });
    }
}

// Nothing here locks the string, so set and read it from one thread.
void setMidiOutputPortName(const std::string& name)
{
    storedMidiOutputPortName() = name;
}

// Returns a copy, which a later set does not change.
std::string midiOutputPortName()
{
    return storedMidiOutputPortName();
}
