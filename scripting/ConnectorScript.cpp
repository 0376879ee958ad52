/*
 * Loads a connector's text into an interpreter and turns armband and agent events into calls of
 * its Lua functions. The constructor registers the host functions, runs the text and reads the
 * header globals, or throws. Later events update the mirrored state and, where the script has a
 * callback for them, enter it through runCallback, which marks one entry for the output limiter
 * and turns a LuaError into an error line. Poses first pass a filter made of active, lockingPolicy
 * and unlocked. Deactivation, a lock under the standard policy and destruction let go of held
 * input.
 */
#include "scripting/ConnectorScript.h"

#include "bridge/agents/IPointerController.h"
#include "bridge/agents/ISystemOverlay.h"
#include "bridge/hub/QVav.h"
#include "common/EventClock.h"
#include "scripting/LuaError.h"
#include "scripting/ScriptApi.h"
#include "scripting/ScriptVocabulary.h"

#include <utility>

namespace {

constexpr char kMissingScriptId[] = "Script does not set scriptId global.";
// Stands both for an unknown current pose and for an unlock pose not known yet. The header starts
// lastPose and unlockPose at the same number as a literal, so the two places must change together.
constexpr std::uint32_t kNoPose = 65535;
constexpr std::uint32_t kRestPose = 0;
constexpr std::uint32_t kLockingPolicyStandard = 1;
constexpr std::uint32_t kTimedUnlock = 0;

} // namespace

ConnectorScript::ConnectorScript(const std::string& text, const std::string& name, ISystemOverlay* systemOverlay,
                                 ISystemMouse* systemMouse, IPointerController* presentationPointer,
                                 IPointerController* mousePointer, ScriptOutputCallback outputCallback,
                                 ScriptOutputCallback errorCallback, const ScriptLimits& limits)
    : state(limits)
    , output(std::move(outputCallback))
    , outputCallback([this](const std::string& line) { output.write(line); })
    , errorCallback(std::move(errorCallback))
    , systemOverlay(systemOverlay)
    , systemMouse(systemMouse)
    , presentationPointer(presentationPointer)
    , mousePointer(mousePointer)
    , clock(currentTimeMillis)
{
    // Top-level script code already runs during the load and can print, so the load counts as an
    // output entry of its own. The host functions are registered first for the same reason.
    output.beginEntry();
    try {
        registerScriptApi(*this);
        state.loadScript(text, name);
        // An empty id is refused too: it would name the settings group of
        // every connector at once.
        if (!readHeader("scriptId", kMaxScriptHeaderText, scriptId) || scriptId.empty())
            throw LuaError(kMissingScriptId);
        // Only an absent title falls back to the script's name; one that is too long still fails
        // the load.
        if (!readHeader("scriptTitle", kMaxScriptHeaderText, scriptTitle))
            scriptTitle = name;
        if (!readHeader("scriptDetailsUrl", kMaxScriptUrlText, scriptDetailsUrl))
            scriptDetailsUrl.clear();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the entry and the interpreter
        // have to be closed here.
        output.endEntry();
        // The members go before `state` does; close it while they live.
        state.close();
        throw;
    }
    output.endEntry();
}

bool ConnectorScript::readHeader(const char* global, std::size_t maxLength, std::string& out)
{
    // A text past the limit is refused before the host copies it.
    switch (state.readGlobalString(global, maxLength, out)) {
    case LuaState::GlobalText::Read:
        return true;
    case LuaState::GlobalText::TooLong:
        // With scriptId and a limit of 256 this reads "Script sets scriptId longer than 256
        // bytes."
        throw LuaError(std::string("Script sets ") + global + " longer than " + std::to_string(maxLength) +
                       " bytes.");
    case LuaState::GlobalText::Absent:
        break;
    }
    return false;
}

ConnectorScript::~ConnectorScript()
{
    // Finalizers may still press keys; let go of everything afterwards.
    state.close();
    // An exception leaving a destructor would end the process.
    try {
        releaseHeldInput();
    } catch (...) {
    }
}

void ConnectorScript::releaseHeldInput()
{
    heldInput.releaseAll(systemMouse);
}

void ConnectorScript::setVav(QVav* newVav)
{
    // Both comparisons are needed. After the bound armband is destroyed the QPointer reads null
    // while boundVav keeps the old address, so neither a null nor a new armband at that same
    // address is taken for "no change", and the reset below still runs.
    if (newVav == boundVav && newVav == vav.data())
        return;
    boundVav = newVav;
    vav = newVav;
    // An armband that has not connected yet does not know its unlock pose;
    // onPose asks again while it reads as unknown.
    unlockPose = newVav ? newVav->unlockPose() : kNoPose;
    orientation = vav::Quaternion<float>();
    accelerometer = vav::Vector3<float>();
    gyroscope = vav::Vector3<float>();
    // Goes through the filter, so an active, unlocked script gets the "off" edge of the pose held
    // on the previous armband.
    onPose(kNoPose);
}

void ConnectorScript::onPose(std::uint32_t pose)
{
    if (pose == lastPose)
        return;
    // The pose is still recorded, so a pose already held when the script becomes active brings no
    // edge until it changes.
    if (!active) {
        lastPose = pose;
        return;
    }
    if (lockingPolicy == kLockingPolicyStandard && !unlocked) {
        if (unlockPose == kNoPose && vav)
            unlockPose = vav->unlockPose();
        // An unknown unlock pose matches nothing, the unknown pose included.
        if (pose == unlockPose && unlockPose != kNoPose) {
            // The armband can be destroyed before setVav is called again; unlockPose is then still
            // known but the pointer is null.
            if (!vav)
                return;
            try {
                vav->unlock(kTimedUnlock);
            } catch (...) {
            }
        }
        // Whatever pose came in, rest is recorded. If pose 2 arrives while locked and pose 3 after
        // the unlock, the script sees rest go "off" and 3 go "on", and never an "off" for a 2 it
        // was not told about.
        lastPose = kRestPose;
        return;
    }
    // Both names are taken before lastPose is overwritten.
    const std::string previous = poseName(lastPose);
    const std::string current = poseName(pose);
    // The pose moves on whatever the callback does, even when reporting its
    // error fails.
    lastPose = pose;
    // The two edges share one entry: a LuaError from the "off" call skips the "on" call.
    runCallback([&] {
        state.callScriptFunction("onPoseEdge", std::vector<std::string>{previous, "off"});
        state.callScriptFunction("onPoseEdge", std::vector<std::string>{current, "on"});
    });
}

void ConnectorScript::onOrientation(const vav::Quaternion<float>& q)
{
    orientation = q;
}

void ConnectorScript::onAccelerometer(const vav::Vector3<float>& accel)
{
    accelerometer = accel;
}

void ConnectorScript::onGyroscope(const vav::Vector3<float>& gyro)
{
    gyroscope = gyro;
}

void ConnectorScript::onArmSynced(std::uint32_t newArm, std::uint32_t newXDirection)
{
    arm = newArm;
    xDirection = newXDirection;
    armSynced = true;
}

void ConnectorScript::onArmUnsynced()
{
    // arm and xDirection keep their last values; armSynced tells whether they are current.
    mouseControlEnabled = false;
    if (mousePointer)
        mousePointer->setActive(false);
    if (systemOverlay)
        systemOverlay->setPointerVisible(false, false);
    if (presentationPointer)
        presentationPointer->setActive(false);
    if (systemOverlay)
        systemOverlay->setZoomFactor(1.0f, true);
    armSynced = false;
}

void ConnectorScript::onLock()
{
    // The flag changes before the callback, so it already reads locked while onLock runs. The
    // release comes after the callback and so covers keys pressed inside it.
    unlocked = false;
    if (active)
        runCallback([&] { state.callScriptFunction("onLock", std::vector<std::string>{}); });
    // Under "standard" a locked armband swallows poses, so the "off" edge
    // that would let go of a held key never reaches the script.
    if (lockingPolicy == kLockingPolicyStandard)
        releaseHeldInput();
}

void ConnectorScript::onUnlock()
{
    unlocked = true;
    if (active)
        runCallback([&] { state.callScriptFunction("onUnlock", std::vector<std::string>{}); });
}

void ConnectorScript::onPeriodic()
{
    if (active)
        runCallback([&] { state.callScriptFunction("onPeriodic", std::vector<std::string>{}); });
}

bool ConnectorScript::setActive(bool newActive)
{
    if (newActive == active)
        return false;
    // The flag still holds the old value during this callback. A LuaError does not stop the
    // switch, but any other exception leaves before active changes.
    runCallback([&] { state.callScriptFunction("onActiveChange", std::vector<bool>{newActive}); });
    active = newActive;
    if (!newActive) {
        releaseHeldInput();
        if (vav) {
            // A failing armband call must not keep the deactivation from being reported.
            try {
                vav->lock();
            } catch (...) {
            }
        }
    }
    return true;
}

bool ConnectorScript::appliesTo(const std::string& appName, const std::string& windowTitle)
{
    // Stays false when the script function fails or gives no result, so a broken script claims no
    // window.
    bool applies = false;
    runCallback([&] {
        bool result = false;
        if (state.callScriptFunctionForBool("onForegroundWindowChange", {appName, windowTitle}, result))
            applies = result;
    });
    return applies;
}

std::string ConnectorScript::activeAppName()
{
    std::string name;
    runCallback([&] {
        std::string result;
        // A name for the user to read: a huge one is cut, not copied.
        if (state.callScriptFunctionForString("activeAppName", {}, result, kMaxScriptHeaderText))
            name = result;
    });
    return name;
}

bool ConnectorScript::runCallback(const std::function<void()>& body)
{
    // Ends the entry on each way out, exceptions included. endEntry runs in a destructor, possibly
    // during unwinding, so what it throws is swallowed.
    struct Entry {
        ScriptOutputLimiter& output;
        explicit Entry(ScriptOutputLimiter& output)
            : output(output)
        {
            output.beginEntry();
        }
        ~Entry()
        {
            try {
                output.endEntry();
            } catch (...) {
            }
        }
    } entry(output);
    return runScriptGuarded(body, errorCallback);
}

bool runScriptGuarded(const std::function<void()>& body, const ScriptOutputCallback& errorCallback)
{
    try {
        body();
    } catch (const LuaError& error) {
        // Without a callback the error is dropped silently, but the false result still tells the
        // caller.
        if (errorCallback)
            errorCallback(error.message());
        return false;
    }
    return true;
}

std::unique_ptr<ConnectorScript> createConnectorScript(const std::string& text, const std::string& name,
                                                       ISystemOverlay* systemOverlay, ISystemMouse* systemMouse,
                                                       IPointerController* presentationPointer,
                                                       IPointerController* mousePointer,
                                                       ScriptOutputCallback outputCallback,
                                                       ScriptOutputCallback errorCallback, const ScriptLimits& limits)
{
    std::unique_ptr<ConnectorScript> script;
    runScriptGuarded(
        [&] {
            // The callbacks are copied, not moved: errorCallback is needed again after this body
            // has thrown, to report why the load failed.
            script = std::make_unique<ConnectorScript>(text, name, systemOverlay, systemMouse, presentationPointer,
                                                       mousePointer, outputCallback, errorCallback, limits);
        },
        errorCallback);
    return script;
}
