#pragma once

#include <cstdint>
#include <string>

// The commands and readings of one armband as QVav uses them; the hub library
// stands behind it in the program (HubVavDevice), a recording double in tests.
//
// Calls marked "throws" report the library's refusal as std::runtime_error or
// std::invalid_argument with its message; the others never throw: a failure
// goes unnoticed, as the callers want. Main thread.
class IVavDevice {
public:
    virtual ~IVavDevice() = default;

    // Throws.
    virtual void setName(const std::string& name) = 0;
    virtual std::string name() const = 0;
    virtual std::uint64_t macAddress() const = 0;
    // Low byte the classifier type, high byte its index.
    virtual std::uint16_t classifierType() const = 0;
    // 1 when the armband holds a custom classifier.
    virtual std::uint32_t status() const = 0;
    // The pose that unlocks the armband, as it reported at connection; 65535
    // while not yet known.
    virtual std::uint32_t unlockPose() const = 0;

    // Throw.
    virtual void vibrate(std::uint32_t type) = 0;
    // One step of `duration` ms at `strength`.
    virtual void vibrateStep(std::uint16_t duration, std::uint8_t strength) = 0;
    virtual void unlock(std::uint32_t type) = 0;
    virtual void lock() = 0;
    virtual void notifyUserAction(std::uint32_t action) = 0;
    virtual void deepSleep() = 0;
    virtual void ping(std::uint32_t response) = 0;
    virtual void trimEventQueue(std::uint32_t maximumLength) = 0;
    virtual void requestRssi() = 0;
    virtual void requestBatteryLevel() = 0;
    virtual void setEmgMode(std::uint32_t mode) = 0;
    virtual void setEmgModeWithParameter(std::uint32_t mode, std::uint32_t parameter) = 0;
    virtual void setImuMode(std::uint32_t mode) = 0;
    virtual void setSleepMode(std::uint32_t mode) = 0;

    // Never throw.
    virtual void setActiveClassifier(std::uint32_t type, std::uint32_t index) = 0;
    virtual void setClassifierMode(std::uint32_t mode) = 0;
    virtual void setLogMode(std::uint32_t mode) = 0;
};
