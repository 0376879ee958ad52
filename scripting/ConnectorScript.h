#pragma once

#include "bridge/hub/QVav.h"
#include "hub/vav/Quaternion.h"
#include "hub/vav/Vector3.h"
#include "scripting/HeldInput.h"
#include "scripting/LuaState.h"
#include "scripting/ScriptLimits.h"
#include "scripting/ScriptOutputCallback.h"
#include "scripting/ScriptOutputLimiter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QPointer>

class IPointerController;
class ISystemMouse;
class ISystemOverlay;

// One loaded connector: its interpreter, its header globals and the armband
// state the control scheme mirrors into it. Exists only fully loaded.
//
// Teardown: the interpreter is closed first, while the callbacks, the
// registered functions and the collaborators still live, because finalizers
// run at close and may call into the host.
struct ConnectorScript {
    ConnectorScript(const std::string& text, const std::string& name, ISystemOverlay* systemOverlay,
                    ISystemMouse* systemMouse, IPointerController* presentationPointer,
                    IPointerController* mousePointer, ScriptOutputCallback outputCallback,
                    ScriptOutputCallback errorCallback, const ScriptLimits& limits = ScriptLimits());
    ~ConnectorScript();

    ConnectorScript(const ConnectorScript&) = delete;
    ConnectorScript& operator=(const ConnectorScript&) = delete;

    // runScriptGuarded with this script's error callback; one entry for the
    // console output limits.
    bool runCallback(const std::function<void()>& body);

    // Events of the followed armband and of the agent manager. Script errors
    // become console lines; other exceptions pass to the caller.
    void setVav(QVav* vav);
    // The pose filter: the locking policy, the unlock pose, then onPoseEdge.
    void onPose(std::uint32_t pose);
    void onOrientation(const vav::Quaternion<float>& q);
    void onAccelerometer(const vav::Vector3<float>& accel);
    void onGyroscope(const vav::Vector3<float>& gyro);
    void onArmSynced(std::uint32_t arm, std::uint32_t xDirection);
    // Switches both pointers off and the zoom back; no callback.
    void onArmUnsynced();
    // Under "standard" the lock also releases what the script holds pressed.
    void onLock();
    void onUnlock();
    void onPeriodic();
    // True when the state changed. Deactivation releases what the script
    // still holds pressed and locks the armband.
    bool setActive(bool active);
    bool appliesTo(const std::string& appName, const std::string& windowTitle);
    std::string activeAppName();

    // Releases every key and button the script pressed and did not release.
    void releaseHeldInput();

    // Reads a header global; false when it is not text. Throws LuaError when
    // it is longer than maxLength.
    bool readHeader(const char* global, std::size_t maxLength, std::string& out);

    LuaState state;
    // The console lines of the script's calls pass it on their way out.
    ScriptOutputLimiter output;
    // Writes through `output`.
    ScriptOutputCallback outputCallback;
    ScriptOutputCallback errorCallback;
    std::string scriptId;
    std::string scriptTitle;
    std::string scriptDetailsUrl;
    bool active = false;
    // The followed armband; null when none or once it is destroyed.
    QPointer<QVav> vav;
    std::uint32_t unlockPose = 65535;
    vav::Quaternion<float> orientation;
    vav::Vector3<float> accelerometer;
    vav::Vector3<float> gyroscope;
    std::uint32_t lastPose = 65535;
    bool armSynced = false;
    std::uint32_t arm = 0;
    std::uint32_t xDirection = 0;
    std::uint32_t lockingPolicy = 1; // 0 "none", 1 "standard"
    bool unlocked = false;
    // Not owned; they outlive the script.
    ISystemOverlay* systemOverlay;
    ISystemMouse* systemMouse;
    IPointerController* presentationPointer;
    IPointerController* mousePointer;
    bool mouseControlEnabled = false;
    // Wall-clock milliseconds for vav.getTimeMilliseconds.
    std::function<std::uint64_t()> clock;
    // Keys and buttons pressed through this script and not yet released.
    HeldInput heldInput;
    // Which armband setVav last bound (compared, never dereferenced).
    const QVav* boundVav = nullptr;
};

// The longest scriptId and scriptTitle a connector may set, in bytes, and the
// longest scriptDetailsUrl.
constexpr std::size_t kMaxScriptHeaderText = 256;
constexpr std::size_t kMaxScriptUrlText = 2048;

// The loaded script, or null after exactly one line on errorCallback.
std::unique_ptr<ConnectorScript> createConnectorScript(const std::string& text, const std::string& name,
                                                       ISystemOverlay* systemOverlay, ISystemMouse* systemMouse,
                                                       IPointerController* presentationPointer,
                                                       IPointerController* mousePointer,
                                                       ScriptOutputCallback outputCallback,
                                                       ScriptOutputCallback errorCallback,
                                                       const ScriptLimits& limits = ScriptLimits());

// Runs body; a LuaError becomes one line on errorCallback and false. Other
// exceptions pass.
bool runScriptGuarded(const std::function<void()>& body, const ScriptOutputCallback& errorCallback);
