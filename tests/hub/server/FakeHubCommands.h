#pragma once

#include "hub/server/HubCommands.h"

#include <cstdint>
#include <string>

namespace servertest {

// Commands for fake armband handles: nothing reaches a hub. Every armband is
// "A" at address 0xC0FFEE with no unlock pose known.
inline zizidu_server::HubCommands fakeHubCommands()
{
    zizidu_server::HubCommands hub;
    hub.vibrate = [](zizidu_vav_t, std::uint32_t) {};
    hub.requestRssi = [](zizidu_vav_t) {};
    hub.requestBatteryLevel = [](zizidu_vav_t) {};
    hub.unlock = [](zizidu_vav_t, std::uint32_t) {};
    hub.lock = [](zizidu_vav_t) {};
    hub.notifyUserAction = [](zizidu_vav_t, std::uint32_t) {};
    hub.unlockPose = [](zizidu_vav_t) { return 0xFFFFu; };
    hub.name = [](zizidu_vav_t) { return std::string("A"); };
    hub.macAddress = [](zizidu_vav_t) { return std::uint64_t{0xC0FFEE}; };
    return hub;
}

} // namespace servertest
