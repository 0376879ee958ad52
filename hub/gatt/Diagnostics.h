#pragma once

#include "hub/vav/FirmwareVersion.h"

#include <cstdint>
#include <string>

// Texts the hub library writes about armbands, and the firmware requirement
// they state. The hub log adds its "zizidu: " prefix to each line.
namespace zizidu::gatt {

// The oldest firmware the library talks to; also the "required" version of a
// firmware-version-mismatch event.
inline constexpr vav::FirmwareVersion kRequiredFirmwareVersion{1, 5, 0, 2};

// Major 1 with minor 5 or later. Other majors are refused whatever follows.
bool isCompatibleFirmware(const vav::FirmwareVersion& version);

// "Incompatible firmware version 1.4.9. The SDK requires firmware version
// 1.x.x, minimum 1.5.0." for an armband at 1.4.9.
std::string incompatibleFirmwareText(const vav::FirmwareVersion& version);

// "bad attribute data (type=<handle in decimal>). <parse message>".
std::string badAttributeDataText(std::uint16_t handle, const std::string& parseMessage);

// "warning: rejecting vav <mac text>. <reason>", the MAC as formatMacAddress
// writes it with "-".
std::string rejectingVavText(std::uint64_t macAddress, const std::string& reason);

// Prefix of the line logged for an attribute value that is dropped; the
// bad-attribute-data text follows it.
inline constexpr const char kDiscardingBadDataPrefix[] = "warning: discarding bad data ";

// Written to standard output when an armband's info asks for indications.
inline constexpr const char kStreamWithIndicationsLine[] = "Vav will stream with indications.";

} // namespace zizidu::gatt
