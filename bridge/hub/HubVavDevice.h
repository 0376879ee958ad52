/*
 * Joins the armband interface that QVav uses to the library's handle type, so that code holding an
 * IVavDevice needs none of the C types. The object stores the handle and nothing else: each
 * reading is asked of the library anew, so two calls in a row may differ.
 */
#pragma once

#include "bridge/hub/IVavDevice.h"
#include "hub/zizidu.h"

// One armband of the hub library, reached through its C interface.
class HubVavDevice : public IVavDevice {
public:
    // Makes no library call and does not check the handle.
    explicit HubVavDevice(zizidu_vav_t handle);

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
    // Not owned: nothing here releases it. It must not be used once its hub is gone, which is why
    // QHub detaches its QVavs before destroying the hub.
    zizidu_vav_t handle_;
};
