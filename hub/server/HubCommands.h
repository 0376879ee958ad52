#pragma once

#include "hub/EventCodes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zizidu_server {

// What the SDK server asks of the hub: the armband commands that clients may
// send, and the armband facts that events are written with. fromHub() goes to
// the hub's C interface (commands made with no error slot: failures are not
// reported to clients); tests put recorders and fake handles in its place.
struct HubCommands {
    std::function<void(zizidu_vav_t, std::uint32_t vibrationType)> vibrate;
    std::function<void(zizidu_vav_t)> requestRssi;
    std::function<void(zizidu_vav_t)> requestBatteryLevel;
    std::function<void(zizidu_vav_t, std::uint32_t unlockType)> unlock;
    std::function<void(zizidu_vav_t)> lock;
    std::function<void(zizidu_vav_t, std::uint32_t actionType)> notifyUserAction;
    // 65535 while the armband's unlock pose is not known.
    std::function<std::uint32_t(zizidu_vav_t)> unlockPose;
    // The armband's current name, as raw bytes.
    std::function<std::string(zizidu_vav_t)> name;
    // The armband's 48-bit address.
    std::function<std::uint64_t(zizidu_vav_t)> macAddress;

    static HubCommands fromHub();
};

} // namespace zizidu_server
