#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The armband's vendor control service as the hub sees it: fixed attribute
// handles (the hub never runs a service discovery) and the service UUID that
// marks an armband in scan results. Multi-byte values on the wire are
// little-endian.
namespace zizidu::gatt {

// d5060001-a904-deb9-4748-2c7f4a124842 in the little-endian byte order that
// scan results carry.
inline constexpr std::array<std::uint8_t, 16> kArmbandServiceUuid = {
    0x42, 0x48, 0x12, 0x4a, 0x7f, 0x2c, 0x48, 0x47, 0xb9, 0xde, 0x04, 0xa9, 0x01, 0x00, 0x06, 0xd5,
};

// True only for an exact 16-byte match; null or any other size is false.
bool isArmbandServiceUuid(const std::uint8_t* uuid, std::size_t size);

// Attribute handles. A value attribute's client configuration sits one above it.
namespace attribute {
inline constexpr std::uint16_t kName = 0x03;
inline constexpr std::uint16_t kBatteryLevel = 0x11;
inline constexpr std::uint16_t kBatteryConfiguration = 0x12;
inline constexpr std::uint16_t kInfo = 0x15;
inline constexpr std::uint16_t kFirmwareVersion = 0x17;
inline constexpr std::uint16_t kCommand = 0x19;
inline constexpr std::uint16_t kImuData = 0x1C;
inline constexpr std::uint16_t kImuConfiguration = 0x1D;
inline constexpr std::uint16_t kMotionEvent = 0x1F;
inline constexpr std::uint16_t kMotionConfiguration = 0x20;
inline constexpr std::uint16_t kClassifierEvent = 0x23;
inline constexpr std::uint16_t kClassifierConfiguration = 0x24;
inline constexpr std::uint16_t kFeatureVector = 0x27;
inline constexpr std::uint16_t kFeatureVectorConfiguration = 0x28;
// The four EMG channels. At high EMG rate they work in pairs: 0 with 1, 2 with 3.
inline constexpr std::uint16_t kEmg0 = 0x2B;
inline constexpr std::uint16_t kEmg0Configuration = 0x2C;
inline constexpr std::uint16_t kEmg1 = 0x2E;
inline constexpr std::uint16_t kEmg1Configuration = 0x2F;
inline constexpr std::uint16_t kEmg2 = 0x31;
inline constexpr std::uint16_t kEmg2Configuration = 0x32;
inline constexpr std::uint16_t kEmg3 = 0x34;
inline constexpr std::uint16_t kEmg3Configuration = 0x35;
inline constexpr std::uint16_t kLogText = 0x38;
inline constexpr std::uint16_t kLogConfiguration = 0x39;
} // namespace attribute

bool isEmgChannel(std::uint16_t handle);

// Client configuration values.
inline constexpr std::uint16_t kEnableNotifications = 0x0001;
inline constexpr std::uint16_t kEnableIndications = 0x0002;

} // namespace zizidu::gatt
