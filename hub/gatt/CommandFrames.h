#pragma once

#include "hub/gatt/VibrationPattern.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Frames written to the armband's command attribute (0x19): byte 0 the
// command id, byte 1 the payload length, then the payload. Library values
// are mapped to wire values as in hub/gatt/WireValues.h.
namespace zizidu::gatt {

using CommandFrame = std::vector<std::uint8_t>;

// The classifier model block that a custom classifier upload sends.
inline constexpr std::size_t kClassifierModelSize = 7696;
// Model bytes carried by one upload frame.
inline constexpr std::size_t kModelChunkSize = 18;

// Set mode. The short form (id 0x01) carries the three modes only; it is used
// when the mapped EMG mode is none of 2, 3, 4 and the IMU parameter is 50.
// Otherwise the long form (id 0x02) also carries both parameters.
CommandFrame setModeFrame(std::uint32_t emgMode, std::uint32_t imuMode, std::uint32_t classifierMode,
                          std::uint16_t emgParameter, std::uint16_t imuParameter);

CommandFrame vibrateFrame(std::uint32_t vibrationType);
CommandFrame vibratePatternFrame(const VibrationPattern& pattern);
CommandFrame deepSleepFrame();
CommandFrame logModeFrame(std::uint32_t logMode);
CommandFrame sleepModeFrame(std::uint32_t sleepMode);
CommandFrame lockFrame();
CommandFrame unlockFrame(std::uint32_t unlockType);
CommandFrame userActionFrame(std::uint32_t userActionType);
CommandFrame setActiveClassifierFrame(std::uint32_t classifierType, std::uint8_t classifierIndex);
CommandFrame pingFrame(std::uint32_t value);
CommandFrame trimEventQueueFrame(std::uint16_t maximumQueueLength);

// One upload frame with `count` model bytes (at most kModelChunkSize, else
// std::invalid_argument), zero-padded to a full frame.
CommandFrame classifierModelChunkFrame(const std::uint8_t* bytes, std::size_t count);
// Ends an upload: the classifier index and the model size.
CommandFrame classifierModelEndFrame(std::uint8_t classifierIndex);
// Every frame of an upload, in order: the model in chunks, then the end
// frame. The model must be exactly kClassifierModelSize bytes (else
// std::invalid_argument).
std::vector<CommandFrame> classifierModelUploadFrames(std::uint8_t classifierIndex, const std::uint8_t* model,
                                                      std::size_t size);

} // namespace zizidu::gatt
