#include "hub/server/HubCommands.h"

#include "hub/zizidu.h"

namespace zizidu_server {

HubCommands HubCommands::fromHub()
{
    HubCommands commands;
    commands.vibrate = [](zizidu_vav_t vav, std::uint32_t type) { zizidu_vibrate(vav, type, nullptr); };
    commands.requestRssi = [](zizidu_vav_t vav) { zizidu_request_rssi(vav, nullptr); };
    commands.requestBatteryLevel = [](zizidu_vav_t vav) { zizidu_request_battery_level(vav, nullptr); };
    commands.unlock = [](zizidu_vav_t vav, std::uint32_t type) { zizidu_unlock(vav, type, nullptr); };
    commands.lock = [](zizidu_vav_t vav) { zizidu_lock(vav, nullptr); };
    commands.notifyUserAction = [](zizidu_vav_t vav, std::uint32_t type) {
        zizidu_notify_user_action(vav, type, nullptr);
    };
    commands.unlockPose = [](zizidu_vav_t vav) { return zizidu_vav_get_unlock_pose(vav); };
    commands.name = [](zizidu_vav_t vav) {
        // The string handle is a copy made under the armband's lock, unlike
        // the pointer zizidu_vav_get_name returns, which a reconnect may free.
        zizidu_event_t probe = zizidu_event_t::unpaired(0, vav);
        zizidu_string_t name = zizidu_event_get_vav_name(&probe);
        std::string text = name ? zizidu_string_c_str(name) : "";
        zizidu_string_free(name);
        return text;
    };
    commands.macAddress = [](zizidu_vav_t vav) { return zizidu_vav_get_mac_address(vav); };
    return commands;
}

} // namespace zizidu_server
