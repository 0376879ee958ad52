/*
 * Lists the client-configuration writes for a set of modes and encodes their values. EMG and IMU
 * modes are mapped to wire values before they are compared, whereas log and classifier modes are
 * compared as passed. The caller gets the list in sending order and turns each value into bytes
 * with configurationValueBytes.
 */
#include "hub/gatt/StreamConfiguration.h"

#include "hub/gatt/Attributes.h"
#include "hub/gatt/WireValues.h"

namespace zizidu::gatt {

std::vector<ConfigurationWrite> streamConfigurationWrites(std::uint32_t emgMode, std::uint32_t imuMode,
                                                          std::uint32_t logMode, std::uint32_t classifierMode,
                                                          bool streamWithIndications)
{
    using namespace attribute;
    // Applies to EMG, feature vector and IMU data only. Battery stays on notifications, and
    // motion, log and classifier use indications whatever this flag says.
    const std::uint16_t stream = streamWithIndications ? kEnableIndications : kEnableNotifications;
    std::vector<ConfigurationWrite> writes{{kBatteryConfiguration, kEnableNotifications}};
    auto add = [&writes](std::uint16_t handle, std::uint16_t value) { writes.push_back({handle, value}); };
    auto addEmgChannels = [&] {
        for (std::uint16_t handle : {kEmg0Configuration, kEmg1Configuration, kEmg2Configuration, kEmg3Configuration})
            add(handle, stream);
    };

    switch (emgModeToWire(emgMode)) {
    case 1:
        add(kFeatureVectorConfiguration, stream);
        break;
    case 2:
    case 3:
        addEmgChannels();
        break;
    case 4:
        addEmgChannels();
        add(kFeatureVectorConfiguration, stream);
        break;
    // MPF values arrive on an EMG channel in this mode, and only the first channel is enabled for
    // them.
    case 5:
        add(kFeatureVectorConfiguration, stream);
        add(kEmg0Configuration, stream);
        break;
    default:
        break;
    }

    // Wire value 3 meets both conditions. With EMG wire mode 2 and log and classifier off, it
    // gives seven writes: battery, four EMG, IMU and motion.
    const std::uint8_t imu = imuModeToWire(imuMode);
    if (imu == 1 || imu == 3)
        add(kImuConfiguration, stream);
    if (imu == 2 || imu == 3)
        add(kMotionConfiguration, kEnableIndications);
    if (logMode == 1)
        add(kLogConfiguration, kEnableIndications);
    if (classifierMode == 1)
        add(kClassifierConfiguration, kEnableIndications);
    return writes;
}

std::uint16_t logConfigurationValue(std::uint32_t logMode)
{
    if (logMode == 1)
        return kEnableIndications;
    // Modes 2 and 3 give 0, while 6 gives 4.
    return static_cast<std::uint16_t>(logMode & ~3u);
}

std::array<std::uint8_t, 2> configurationValueBytes(std::uint16_t value)
{
    // Low byte first, so kEnableIndications is sent as 02 00.
    return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
}

} // namespace zizidu::gatt
