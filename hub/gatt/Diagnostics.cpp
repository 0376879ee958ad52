/*
 * Compares an armband's firmware with the required version and formats the related messages. The
 * refusal text takes its numbers from the same constant as the check, so raising the requirement
 * updates both.
 */
#include "hub/gatt/Diagnostics.h"

#include "common/TextForms.h"

namespace zizidu::gatt {

bool isCompatibleFirmware(const vav::FirmwareVersion& version)
{
    // Patch and the fourth field take no part: any 1.5 or 1.6 passes, while 1.4.9 and 2.0.0 fail.
    return version.major == kRequiredFirmwareVersion.major && version.minor >= kRequiredFirmwareVersion.minor;
}

std::string incompatibleFirmwareText(const vav::FirmwareVersion& version)
{
    const auto& need = kRequiredFirmwareVersion;
    return "Incompatible firmware version " + std::to_string(version.major) + "." + std::to_string(version.minor) +
           "." + std::to_string(version.patch) + ". The SDK requires firmware version " +
           std::to_string(need.major) + ".x.x, minimum " + std::to_string(need.major) + "." +
           std::to_string(need.minor) + "." + std::to_string(need.patch) + ".";
}

std::string badAttributeDataText(std::uint16_t handle, const std::string& parseMessage)
{
    return "bad attribute data (type=" + std::to_string(handle) + "). " + parseMessage;
}

std::string rejectingVavText(std::uint64_t macAddress, const std::string& reason)
{
    // Only the text is built here; logging it is left to the caller.
    return "warning: rejecting vav " + formatMacAddress(macAddress, "-") + ". " + reason;
}

} // namespace zizidu::gatt
