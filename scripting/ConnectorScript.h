#pragma once

#include "hub/vav/Quaternion.h"
#include "hub/vav/Vector3.h"
#include "scripting/LuaState.h"
#include "scripting/ScriptLimits.h"
#include "scripting/ScriptOutputCallback.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IPointerController;
class ISystemMouse;
class ISystemOverlay;

namespace vav {
class Vav;
}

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

    // runScriptGuarded with this script's error callback.
    bool runCallback(const std::function<void()>& body);

    LuaState state;
    ScriptOutputCallback outputCallback;
    ScriptOutputCallback errorCallback;
    std::string scriptId;
    std::string scriptTitle;
    std::string scriptDetailsUrl;
    bool active = false;
    vav::Vav* vav = nullptr; // not owned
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
};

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
