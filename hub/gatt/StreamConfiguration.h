#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Client-configuration writes that switch the armband's data streams on.
namespace zizidu::gatt {

struct ConfigurationWrite {
    std::uint16_t handle = 0;
    std::uint16_t value = 0;

    friend bool operator==(const ConfigurationWrite& a, const ConfigurationWrite& b)
    {
        return a.handle == b.handle && a.value == b.value;
    }
};

// The writes that go before every set-mode frame, in order: battery, then by
// EMG mode, IMU mode, log mode and classifier mode. Data streams use
// indications when the armband's info asks for them, notifications otherwise.
// A mode of 0 writes nothing: no stream is ever switched off here, the
// set-mode frame tells the armband what to send.
std::vector<ConfigurationWrite> streamConfigurationWrites(std::uint32_t emgMode, std::uint32_t imuMode,
                                                          std::uint32_t logMode, std::uint32_t classifierMode,
                                                          bool streamWithIndications);

// The log configuration value written on a log-mode change: indications for
// mode 1, otherwise the mode with its two low bits cleared (0 for mode 0).
std::uint16_t logConfigurationValue(std::uint32_t logMode);

// A configuration value as written on the wire.
std::array<std::uint8_t, 2> configurationValueBytes(std::uint16_t value);

} // namespace zizidu::gatt
