#pragma once

#include "bridge/hub/IVavDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bridgetest {

// A recording armband for QVav: every command is logged by name and argument
// ("vibrate(2)", "vibrateStep(100,65)"), and any command can be made to fail
// as the library would (std::runtime_error or std::invalid_argument). The
// state is shared so a test keeps it after handing the device to a QVav.
// Main thread only, like QVav.
class FakeVavDevice : public IVavDevice {
public:
    enum class Failure { RuntimeError, InvalidArgument };

    struct State {
        std::uint64_t mac = 0;
        std::string name;
        std::uint16_t classifierType = 0;
        std::uint32_t status = 0;
        std::uint32_t unlockPose = 0xFFFF;
        std::vector<std::string> calls;
        // Command name ("vibrate", "requestRssi", ...) to the failure it raises.
        std::map<std::string, Failure> failures;
        // Where calls are also appended, to interleave them with a test's own
        // log of signals; may be null.
        std::vector<std::string>* sharedLog = nullptr;
    };

    explicit FakeVavDevice(std::shared_ptr<State> state);
    // A device and its state for a QVav under test.
    static std::unique_ptr<FakeVavDevice> make(std::uint64_t mac, std::shared_ptr<State>* stateOut = nullptr);

    void setName(const std::string& name) override;
    std::string name() const override;
    std::uint64_t macAddress() const override;
    std::uint16_t classifierType() const override;
    std::uint32_t status() const override;
    std::uint32_t unlockPose() const override;
    void vibrate(std::uint32_t type) override;
    void vibrateStep(std::uint16_t duration, std::uint8_t strength) override;
    void unlock(std::uint32_t type) override;
    void lock() override;
    void notifyUserAction(std::uint32_t action) override;
    void deepSleep() override;
    void ping(std::uint32_t response) override;
    void trimEventQueue(std::uint32_t maximumLength) override;
    void requestRssi() override;
    void requestBatteryLevel() override;
    void setEmgMode(std::uint32_t mode) override;
    void setEmgModeWithParameter(std::uint32_t mode, std::uint32_t parameter) override;
    void setImuMode(std::uint32_t mode) override;
    void setSleepMode(std::uint32_t mode) override;
    void setActiveClassifier(std::uint32_t type, std::uint32_t index) override;
    void setClassifierMode(std::uint32_t mode) override;
    void setLogMode(std::uint32_t mode) override;

private:
    void record(const std::string& entry);
    // Logs the call, then raises its failure if one is set.
    void call(const std::string& name, const std::string& arguments = "");

    std::shared_ptr<State> state_;
};

} // namespace bridgetest
