/*
 * Builds the byte vectors that go to the command attribute; nothing here sends them or keeps state
 * between calls. Library values pass through the WireValues mappers first, then small helpers lay
 * out id, length and payload, with multi-byte numbers low byte first. Pattern and model chunk
 * frames have a fixed size and are zero-padded, while the others are as long as their content. A
 * model upload is the one multi-frame command, and its frames must keep their order because the
 * end frame closes the sequence.
 */
#include "hub/gatt/CommandFrames.h"

#include "hub/gatt/WireValues.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zizidu::gatt {

namespace {

enum CommandId : std::uint8_t {
    kSetModeShort = 0x01,
    kSetModeLong = 0x02,
    kVibrate = 0x03,
    kDeepSleep = 0x04,
    kVibratePattern = 0x07,
    kSetLogMode = 0x08,
    kSetSleepMode = 0x09,
    kSetLockState = 0x0A,
    kUserAction = 0x0B,
    kSetActiveClassifier = 0x0C,
    kClassifierModelChunk = 0x0D,
    kClassifierModelEnd = 0x0E,
    kPing = 0x10,
    kTrimEventQueue = 0x11,
};

// Appends low byte first, so 500 (0x01F4) becomes F4 01. The caller must already have counted
// these two bytes in the length at index 1.
void appendU16(CommandFrame& frame, std::uint16_t value)
{
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
}

CommandFrame oneByteFrame(std::uint8_t id, std::uint8_t value)
{
    // Braces pick the initializer-list constructor, giving three bytes with these values;
    // parentheses would mean a count and a fill value.
    return CommandFrame{id, 1, value};
}

// The log-mode and sleep-mode frames declare one payload byte but are written
// with two further 0 bytes.
CommandFrame switchFrame(std::uint8_t id, std::uint32_t mode)
{
    return CommandFrame{id, 1, switchToWire(mode), 0, 0};
}

} // namespace

CommandFrame setModeFrame(std::uint32_t emgMode, std::uint32_t imuMode, std::uint32_t classifierMode,
                          std::uint16_t emgParameter, std::uint16_t imuParameter)
{
    const std::uint8_t emg = emgModeToWire(emgMode);
    const std::uint8_t imu = imuModeToWire(imuMode);
    const std::uint8_t classifier = classifierModeToWire(classifierMode);
    // The form is chosen by the mapped mode, not the library value, so a change in emgModeToWire
    // can change which frame is sent. In the short form emgParameter is dropped.
    const bool streamsEmg = emg == 2 || emg == 3 || emg == 4;
    if (!streamsEmg && imuParameter == 50)
        return CommandFrame{kSetModeShort, 3, emg, imu, classifier};

    // The declared 10 covers three modes, a two-byte parameter, two fixed bytes, another two-byte
    // parameter and a final 0. Adding or removing a field means changing this number too.
    CommandFrame frame{kSetModeLong, 10, emg, imu, classifier};
    appendU16(frame, emgParameter);
    frame.push_back(100);
    frame.push_back(20);
    appendU16(frame, imuParameter);
    frame.push_back(0);
    return frame;
}

CommandFrame vibrateFrame(std::uint32_t vibrationType)
{
    return oneByteFrame(kVibrate, vibrationTypeToWire(vibrationType));
}

CommandFrame vibratePatternFrame(const VibrationPattern& pattern)
{
    // Every step slot is present and zeroed up front, so a pattern with fewer steps leaves the
    // rest as zero duration and strength. The length byte states the full slot area, not the
    // number of steps used.
    CommandFrame frame(2 + 3 * VibrationPattern::kMaxSteps, 0);
    frame[0] = kVibratePattern;
    frame[1] = static_cast<std::uint8_t>(3 * VibrationPattern::kMaxSteps);
    std::size_t offset = 2;
    // Each step takes three bytes: duration low, duration high, strength. The writes are
    // unchecked, so steps() must hold no more than kMaxSteps entries.
    for (const auto& step : pattern.steps()) {
        frame[offset] = static_cast<std::uint8_t>(step.duration & 0xFF);
        frame[offset + 1] = static_cast<std::uint8_t>(step.duration >> 8);
        frame[offset + 2] = step.strength;
        offset += 3;
    }
    return frame;
}

CommandFrame deepSleepFrame()
{
    return CommandFrame{kDeepSleep, 0};
}

CommandFrame logModeFrame(std::uint32_t logMode)
{
    return switchFrame(kSetLogMode, logMode);
}

CommandFrame sleepModeFrame(std::uint32_t sleepMode)
{
    return switchFrame(kSetSleepMode, sleepMode);
}

CommandFrame lockFrame()
{
    // Shares its command id with unlockFrame; only the payload byte tells them apart, 0 here and
    // the mapped unlock type there.
    return oneByteFrame(kSetLockState, 0);
}

CommandFrame unlockFrame(std::uint32_t unlockType)
{
    return oneByteFrame(kSetLockState, unlockTypeToWire(unlockType));
}

CommandFrame userActionFrame(std::uint32_t /*userActionType*/)
{
    // The armband knows one user action; every type is sent as it.
    return oneByteFrame(kUserAction, 0);
}

CommandFrame setActiveClassifierFrame(std::uint32_t classifierType, std::uint8_t classifierIndex)
{
    return CommandFrame{kSetActiveClassifier, 2, classifierTypeToWire(classifierType), classifierIndex};
}

CommandFrame pingFrame(std::uint32_t value)
{
    CommandFrame frame{kPing, 4};
    // Low byte first: 0x01020304 is sent as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<std::uint8_t>(value >> shift));
    return frame;
}

CommandFrame trimEventQueueFrame(std::uint16_t maximumQueueLength)
{
    CommandFrame frame{kTrimEventQueue, 2};
    appendU16(frame, maximumQueueLength);
    return frame;
}

CommandFrame classifierModelChunkFrame(const std::uint8_t* bytes, std::size_t count)
{
    // This bound keeps the copy inside the frame and lets the count fit the single length byte.
    if (count > kModelChunkSize)
        throw std::invalid_argument("classifier model chunk of " + std::to_string(count) +
                                    " bytes exceeds " + std::to_string(kModelChunkSize));
    // A null pointer is accepted only with a count of 0, which yields a frame of padding with
    // length 0.
    if (bytes == nullptr && count > 0)
        throw std::invalid_argument("classifier model chunk without bytes");
    CommandFrame frame(2 + kModelChunkSize, 0);
    frame[0] = kClassifierModelChunk;
    // Holds the real byte count, so the receiver can tell model bytes from padding in a short last
    // chunk.
    frame[1] = static_cast<std::uint8_t>(count);
    std::copy_n(bytes, count, frame.begin() + 2);
    return frame;
}

CommandFrame classifierModelEndFrame(std::uint8_t classifierIndex)
{
    CommandFrame frame{kClassifierModelEnd, 3, classifierIndex};
    // 7696 is 0x1E10, so the size goes out as 10 1E after the index.
    appendU16(frame, static_cast<std::uint16_t>(kClassifierModelSize));
    return frame;
}

std::vector<CommandFrame> classifierModelUploadFrames(std::uint8_t classifierIndex, const std::uint8_t* model,
                                                      std::size_t size)
{
    if (model == nullptr || size != kClassifierModelSize)
        throw std::invalid_argument("classifier model must be " + std::to_string(kClassifierModelSize) +
                                    " bytes, not " + std::to_string(model == nullptr ? 0 : size));
    std::vector<CommandFrame> frames;
    // 7696 / 18 is 427 whole chunks; the 2 adds room for the partial chunk and the end frame, 429
    // frames in all.
    frames.reserve(size / kModelChunkSize + 2);
    // The last chunk starts at offset 7686 and carries the remaining 10 bytes; min stops it
    // reading past the model.
    for (std::size_t offset = 0; offset < size; offset += kModelChunkSize)
        frames.push_back(classifierModelChunkFrame(model + offset, std::min(kModelChunkSize, size - offset)));
    frames.push_back(classifierModelEndFrame(classifierIndex));
    return frames;
}

} // namespace zizidu::gatt
