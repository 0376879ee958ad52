/*
 * Turns raw attribute bytes into typed values. Apart from the name, each value is first copied by
 * readValue into a fixed-size zeroed array, which is where short input throws; the fields are then
 * picked from that array at fixed offsets, so the offsets need no further checks. Numbers are
 * little-endian, and coded values go through the WireValues mappers. No state is kept between
 * calls.
 */
#include "hub/gatt/PayloadParsers.h"

#include "hub/gatt/ParseException.h"
#include "hub/gatt/WireValues.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zizidu::gatt {

namespace {

// The value's layout of N bytes, zero-filled, holding at most N of the bytes
// that arrived, after at least M arrived.
template <std::size_t N, std::size_t M>
std::array<std::uint8_t, N> readValue(const std::uint8_t* data, std::size_t size)
{
    // Guarantees that a value passing the minimum check fills at least the first M bytes of the
    // layout.
    static_assert(M <= N, "minimum beyond the layout");
    // Null becomes size 0, so it fails the minimum check below and is never dereferenced.
    if (data == nullptr)
        size = 0;
    if (size < M)
        throw ParseException::insufficientData(M, size);
    std::array<std::uint8_t, N> value{};
    // Copies at most N bytes: surplus input is dropped, and a value between M and N bytes keeps
    // zeros at its end.
    std::copy_n(data, std::min(size, N), value.begin());
    return value;
}

template <std::size_t N>
std::uint16_t u16At(const std::array<std::uint8_t, N>& v, std::size_t offset)
{
    // Bytes 10 27 read as 0x2710, which is 10000. The caller keeps offset + 1 below N.
    return static_cast<std::uint16_t>(v[offset] | (v[offset + 1] << 8));
}

template <std::size_t N>
std::int16_t i16At(const std::array<std::uint8_t, N>& v, std::size_t offset)
{
    // Reinterprets the same 16 bits as two's complement: F0 D8 is 0xD8F0, read as -10000.
    return static_cast<std::int16_t>(u16At(v, offset));
}

std::int8_t i8(std::uint8_t byte)
{
    return static_cast<std::int8_t>(byte);
}

} // namespace

std::string LogTextValue::text() const
{
    const auto end = std::find(bytes.begin(), bytes.end(), '\0');
    return std::string(bytes.begin(), end);
}

std::uint8_t parseBatteryLevel(const std::uint8_t* data, std::size_t size)
{
    return readValue<1, 1>(data, size)[0];
}

ArmbandInfo parseInfo(const std::uint8_t* data, std::size_t size)
{
    // All 20 bytes must arrive, although only bytes 6 to 11 are used.
    const auto v = readValue<20, 20>(data, size);
    ArmbandInfo info;
    info.unlockPose = poseFromWire(u16At(v, 6));
    info.classifierType = v[8];
    info.classifierIndex = v[9];
    info.customClassifier = v[10];
    // Only exactly 1 selects indications; any other value means notifications.
    info.streamWithIndications = v[11] == 1;
    return info;
}

vav::FirmwareVersion parseFirmwareVersion(const std::uint8_t* data, std::size_t size)
{
    const auto v = readValue<8, 8>(data, size);
    return vav::FirmwareVersion{u16At(v, 0), u16At(v, 2), u16At(v, 4), u16At(v, 6)};
}

ImuValue parseImu(const std::uint8_t* data, std::size_t size)
{
    const auto v = readValue<20, 20>(data, size);
    ImuValue imu;
    imu.w = i16At(v, 0);
    imu.x = i16At(v, 2);
    imu.y = i16At(v, 4);
    imu.z = i16At(v, 6);
    for (std::size_t k = 0; k < 3; ++k) {
        // The accelerometer takes bytes 8 to 13 and the gyroscope 14 to 19, so the last read ends
        // exactly at the layout's end.
        imu.accelerometer[k] = i16At(v, 8 + 2 * k);
        imu.gyroscope[k] = i16At(v, 14 + 2 * k);
    }
    return imu;
}

MotionEventValue parseMotionEvent(const std::uint8_t* data, std::size_t size)
{
    const auto v = readValue<3, 3>(data, size);
    return MotionEventValue{v[0], v[1], v[2]};
}

std::optional<ClassifierEvent> parseClassifierEvent(const std::uint8_t* data, std::size_t size)
{
    // Three bytes suffice for each kind but arm synced, which reads up to byte 5. A shorter
    // arm-synced value gives warm-up wire value 0 and rotation 0.
    const auto v = readValue<6, 3>(data, size);
    // Checked before the cast, so the switch only sees values that have an enumerator.
    if (v[0] < 1 || v[0] > 7)
        return std::nullopt;
    ClassifierEvent event;
    event.kind = static_cast<ClassifierEventKind>(v[0]);
    switch (event.kind) {
    case ClassifierEventKind::ArmSynced:
        event.arm = armFromWire(v[1]);
        event.xDirection = xDirectionFromWire(v[2]);
        event.warmupState = warmupStateFromWire(v[3]);
        // The wire carries thousandths: DC 05 is 1500, giving 1.5.
        event.rotation = static_cast<float>(u16At(v, 4) / 1000.0);
        break;
    case ClassifierEventKind::Pose:
        event.pose = poseFromWire(u16At(v, 1));
        // The pose is two bytes starting at offset 1, directly after the kind, so it is not
        // aligned to an even offset.
        break;
    case ClassifierEventKind::SyncFailed:
        event.syncResult = syncResultFromWire(v[1]);
        break;
    case ClassifierEventKind::WarmupCompleted:
        event.warmupResult = warmupResultFromWire(v[1]);
        break;
    // These kinds carry no further data that is read, so the event keeps its defaults.
    case ClassifierEventKind::ArmUnsynced:
    case ClassifierEventKind::Unlocked:
    case ClassifierEventKind::Locked:
        break;
    }
    return event;
}

FeatureVectorValue parseFeatureVector(const std::uint8_t* data, std::size_t size)
{
    const auto v = readValue<17, 17>(data, size);
    FeatureVectorValue fv;
    // Eight two-byte values fill bytes 0 to 15, which leaves byte 16 for the motion artifact.
    for (std::size_t k = 0; k < fv.values.size(); ++k)
        fv.values[k] = u16At(v, 2 * k);
    fv.motionArtifact = v[16];
    return fv;
}

EmgValue parseEmg(const std::uint8_t* data, std::size_t size)
{
    const auto v = readValue<16, 16>(data, size);
    EmgValue emg;
    for (std::size_t s = 0; s < 2; ++s)
        for (std::size_t k = 0; k < 8; ++k)
            emg.samples[s][k] = i8(v[8 * s + k]);
    return emg;
}

HighRateEmgValue parseHighRateEmg(const std::uint8_t* data, std::size_t size)
{
    const auto v = readValue<20, 20>(data, size);
    HighRateEmgValue emg;
    // Only the sign is reinterpreted here; splitting the bytes into samples needs the channel
    // handle and is done by HighRateEmgAssembler.
    for (std::size_t k = 0; k < v.size(); ++k)
        emg.bytes[k] = i8(v[k]);
    return emg;
}

MpfValue parseMpf(const std::uint8_t* data, std::size_t size)
{
    const auto v = readValue<16, 16>(data, size);
    MpfValue mpf;
    for (std::size_t k = 0; k < mpf.values.size(); ++k)
        mpf.values[k] = u16At(v, 2 * k);
    return mpf;
}

LogTextValue parseLogText(const std::uint8_t* data, std::size_t size)
{
    // Shorter texts must arrive already padded to 20 bytes, otherwise this throws.
    const auto v = readValue<20, 20>(data, size);
    LogTextValue log;
    std::memcpy(log.bytes.data(), v.data(), v.size());
    return log;
}

std::string parseName(const std::uint8_t* data, std::size_t size)
{
    // A string cannot be built from a null pointer, so null gives an empty name instead of an
    // exception.
    if (data == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::optional<bool> imuCalibrationResult(const LogTextValue& log)
{
    // Cutting at the first 0 byte makes the exact comparisons work despite padding; the longer
    // text has 19 characters and still fits the 20-byte value.
    const std::string text = log.text();
    if (text == "N|IMU Cal Succeeded")
        return true;
    if (text == "N|IMU Cal Failed.")
        return false;
    return std::nullopt;
}

} // namespace zizidu::gatt
