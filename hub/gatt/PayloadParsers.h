#pragma once

#include "hub/gatt/Payloads.h"
#include "hub/vav/FirmwareVersion.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Readers of every attribute value the armband sends. Each checks the size
// against the value's minimum first and throws ParseException when it is
// short; bytes beyond the value's layout are ignored, so no reader ever
// looks past `size`. A null `data` counts as no bytes at all.
namespace zizidu::gatt {

std::uint8_t parseBatteryLevel(const std::uint8_t* data, std::size_t size);
ArmbandInfo parseInfo(const std::uint8_t* data, std::size_t size);
vav::FirmwareVersion parseFirmwareVersion(const std::uint8_t* data, std::size_t size);
ImuValue parseImu(const std::uint8_t* data, std::size_t size);
MotionEventValue parseMotionEvent(const std::uint8_t* data, std::size_t size);
// Classifier events may be 3 to 6 bytes; missing bytes read as 0. Kinds the
// library does not know (0, above 7) give no event.
std::optional<ClassifierEvent> parseClassifierEvent(const std::uint8_t* data, std::size_t size);
FeatureVectorValue parseFeatureVector(const std::uint8_t* data, std::size_t size);
EmgValue parseEmg(const std::uint8_t* data, std::size_t size);
HighRateEmgValue parseHighRateEmg(const std::uint8_t* data, std::size_t size);
MpfValue parseMpf(const std::uint8_t* data, std::size_t size);
LogTextValue parseLogText(const std::uint8_t* data, std::size_t size);
// The name's bytes as they are, any length.
std::string parseName(const std::uint8_t* data, std::size_t size);

// The armband reports the end of an IMU calibration in its log text:
// true for "N|IMU Cal Succeeded", false for "N|IMU Cal Failed.", nothing for
// any other text.
std::optional<bool> imuCalibrationResult(const LogTextValue& log);

} // namespace zizidu::gatt
