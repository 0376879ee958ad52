/*
 * Pins the exact bytes of the command frames by comparing whole frames with expected ones written
 * out by hand. A frame starts with a command byte and a count of the payload bytes that matter;
 * zero padding may follow, which the count leaves out. The upload test goes the other way: it
 * takes the frames apart, joins their payloads and expects the original model back. The remaining
 * tests cover input that must be refused with an exception.
 */
#include "hub/gatt/CommandFrames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

using namespace zizidu::gatt;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Goes through addStep, so the limit of six steps applies here too and a longer list would throw.
VibrationPattern pattern(std::initializer_list<VibrationPattern::Step> steps)
{
    VibrationPattern p;
    for (const auto& s : steps)
        p.addStep(s.duration, s.strength);
    return p;
}

// Keeps the padding out of the expected bytes: two head bytes and 18 zeros make a 20-byte frame.
Bytes withZeros(Bytes head, std::size_t zeros)
{
    head.insert(head.end(), zeros, 0);
    return head;
}

} // namespace

TEST(CommandFrames, GoldenFrames)
{
    struct Case {
        const char* name;
        CommandFrame frame;
        Bytes expected;
    };
    // Numbers wider than a byte go low byte first: 1000 is 0x03E8 and becomes 0xE8, 0x03, and a
    // step of 300 at strength 200 becomes 0x2c, 0x01, 0xc8. The log and sleep rows have a count of
    // 1 but still end in two zero bytes.
    const Case cases[] = {
        // Set mode: the short form only without EMG samples and at IMU parameter 50.
        {"mode emg 1 imu 50", setModeFrame(1, 1, 1, 200, 50), {0x01, 0x03, 1, 1, 1}},
        {"mode emg 0 imu 50", setModeFrame(0, 3, 0, 200, 50), {0x01, 0x03, 0, 3, 0}},
        {"mode emg 5 imu 50", setModeFrame(5, 0, 1, 200, 50), {0x01, 0x03, 5, 0, 1}},
        {"mode emg 3 imu 50", setModeFrame(3, 1, 1, 200, 50),
         {0x02, 0x0A, 3, 1, 1, 0xC8, 0x00, 100, 20, 0x32, 0x00, 0}},
        {"mode emg 2 imu 50", setModeFrame(2, 1, 1, 1000, 50),
         {0x02, 0x0A, 2, 1, 1, 0xE8, 0x03, 100, 20, 0x32, 0x00, 0}},
        {"mode emg 4 imu 50", setModeFrame(4, 1, 1, 200, 50),
         {0x02, 0x0A, 4, 1, 1, 0xC8, 0x00, 100, 20, 0x32, 0x00, 0}},
        {"mode emg 1 imu 100", setModeFrame(1, 1, 1, 200, 100),
         {0x02, 0x0A, 1, 1, 1, 0xC8, 0x00, 100, 20, 0x64, 0x00, 0}},
        // Unknown modes are sent as 0, and an unknown EMG mode does not force the long form.
        {"mode out of range", setModeFrame(9, 7, 2, 200, 50), {0x01, 0x03, 0, 0, 0}},
        {"vibrate short", vibrateFrame(0), {0x03, 0x01, 1}},
        {"vibrate long", vibrateFrame(2), {0x03, 0x01, 3}},
        {"vibrate unknown", vibrateFrame(9), {0x03, 0x01, 1}},
        {"pattern of two steps", vibratePatternFrame(pattern({{300, 200}, {100, 50}})),
         withZeros({0x07, 0x12, 0x2c, 0x01, 0xc8, 0x64, 0x00, 0x32}, 12)},
        {"empty pattern", vibratePatternFrame(VibrationPattern()), withZeros({0x07, 0x12}, 18)},
        {"pattern of six steps",
         vibratePatternFrame(pattern({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {0xFFFF, 0xFF}})),
         {0x07, 0x12, 1, 0, 2, 3, 0, 4, 5, 0, 6, 7, 0, 8, 9, 0, 10, 0xFF, 0xFF, 0xFF}},
        {"deep sleep", deepSleepFrame(), {0x04, 0x00}},
        {"log on", logModeFrame(1), {0x08, 0x01, 1, 0, 0}},
        {"log other", logModeFrame(2), {0x08, 0x01, 0, 0, 0}},
        {"sleep never", sleepModeFrame(1), {0x09, 0x01, 1, 0, 0}},
        {"sleep normal", sleepModeFrame(0), {0x09, 0x01, 0, 0, 0}},
        {"lock", lockFrame(), {0x0A, 0x01, 0}},
        {"unlock timed", unlockFrame(0), {0x0A, 0x01, 1}},
        {"unlock hold", unlockFrame(1), {0x0A, 0x01, 2}},
        {"unlock unknown", unlockFrame(5), {0x0A, 0x01, 1}},
        {"user action", userActionFrame(3), {0x0B, 0x01, 0}},
        {"active classifier custom", setActiveClassifierFrame(1, 2), {0x0C, 0x02, 1, 2}},
        {"active classifier built-in", setActiveClassifierFrame(7, 0), {0x0C, 0x02, 0, 0}},
        {"ping", pingFrame(0x11223344), {0x10, 0x04, 0x44, 0x33, 0x22, 0x11}},
        {"trim", trimEventQueueFrame(0x0102), {0x11, 0x02, 0x02, 0x01}},
        {"model end", classifierModelEndFrame(0), {0x0e, 0x03, 0x00, 0x10, 0x1e}},
    };
    // A mismatch does not stop the loop, so one run reports every wrong row by name.
    for (const auto& c : cases)
        EXPECT_EQ(c.frame, c.expected) << c.name;
}

TEST(CommandFrames, VibrationPatternRefusesASeventhStep)
{
    VibrationPattern p;
    for (int k = 0; k < 6; ++k)
        p.addStep(100, 1);
    try {
        // The values differ from those of the accepted steps, so the check on the last step below
        // shows whether the refused one was stored.
        p.addStep(7, 7);
        FAIL() << "seventh step accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot add any more steps to this vibration pattern; maximum number of steps reached.");
    }
    EXPECT_EQ(p.steps().size(), 6u);
    EXPECT_EQ(p.steps().back().duration, 100);
}

TEST(CommandFrames, ClassifierModelUpload)
{
    Bytes model(kClassifierModelSize);
    // The k / 256 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte 256
    // is 1. This helps to expose chunks that are lost or out of order.
    for (std::size_t k = 0; k < model.size(); ++k)
        model[k] = static_cast<std::uint8_t>(k * 7 + k / 256);

    const auto frames = classifierModelUploadFrames(3, model.data(), model.size());
    // 427 chunks of 18 bytes and one of 10 carry 7696 bytes, and one closing frame follows. 7696
    // is 0x1E10, the 0x10, 0x1E at the end of that closing frame.
    ASSERT_EQ(frames.size(), 429u);

    // The chunks carry the model in order; each frame is written as 20 bytes.
    Bytes carried;
    // Stops before the closing frame, which carries no model bytes.
    for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
        const auto& f = frames[k];
        // Must stop the test on a wrong size, because the lines below index into the frame.
        ASSERT_EQ(f.size(), 20u) << k;
        EXPECT_EQ(f[0], 0x0D) << k;
        // f[1] counts only real model bytes, so the padding of the last chunk is not joined in.
        carried.insert(carried.end(), f.begin() + 2, f.begin() + 2 + f[1]);
    }
    EXPECT_EQ(carried, model);
    EXPECT_EQ(frames[426][1], 18);

    // The last chunk is the frame before the closing one. Two head bytes and 10 model bytes leave
    // 8 bytes of padding from offset 12.
    const auto& last = frames[427];
    EXPECT_EQ(last[1], 10);
    EXPECT_EQ(Bytes(last.begin() + 12, last.end()), Bytes(8, 0)) << "last chunk is zero-padded";

    EXPECT_EQ(frames.back(), (Bytes{0x0E, 0x03, 3, 0x10, 0x1E}));
}

TEST(CommandFrames, MalformedUploadPiecesAreRefused)
{
    // One byte longer than a model, so the oversized call below still points at memory that
    // exists.
    const Bytes bytes(kClassifierModelSize + 1, 1);
    EXPECT_THROW(classifierModelUploadFrames(0, bytes.data(), kClassifierModelSize - 1), std::invalid_argument);
    EXPECT_THROW(classifierModelUploadFrames(0, bytes.data(), kClassifierModelSize + 1), std::invalid_argument);
    EXPECT_THROW(classifierModelUploadFrames(0, nullptr, kClassifierModelSize), std::invalid_argument);
    // A 20-byte frame has room for 18 bytes after its two head bytes, so 19 is the first size that
    // is too large.
    EXPECT_THROW(classifierModelChunkFrame(bytes.data(), 19), std::invalid_argument);
    EXPECT_THROW(classifierModelChunkFrame(nullptr, 4), std::invalid_argument);
    // Null is refused only together with a non-zero size; with size 0 it gives an empty, fully
    // padded chunk.
    EXPECT_EQ(classifierModelChunkFrame(nullptr, 0), withZeros({0x0D, 0}, 18));
}
