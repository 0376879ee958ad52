/*
 * Turns each call on an armband into a call of the C library on the one handle given at
 * construction. Failures take three routes: commands go through checked(), which throws what the
 * library reported; readings return the library's answer as it stands; the last three setters drop
 * the error. Only vibrateStep() needs several library calls, since it has to build a pattern, play
 * it and free it.
 */
#include "bridge/hub/HubVavDevice.h"

#include "hub/vav/ThrowOnLibraryError.h"
#include "common/ScopeExit.h"

using vav::checked;

HubVavDevice::HubVavDevice(zizidu_vav_t handle)
    : handle_(handle)
{
}

void HubVavDevice::setName(const std::string& name)
{
    // The library gets a C string, so a name holding a zero byte ends there. The pointer is good
    // only while this call runs.
    checked([&](zizidu_error_details_t* e) { zizidu_set_name(handle_, name.c_str(), e); });
}

std::string HubVavDevice::name() const
{
    const char* text = zizidu_vav_get_name(handle_);
    // Building a std::string from null is undefined, so a missing name becomes an empty one. The
    // copy also frees callers from the lifetime of the library's text.
    return text ? std::string(text) : std::string();
}

std::uint64_t HubVavDevice::macAddress() const
{
    return zizidu_vav_get_mac_address(handle_);
}

std::uint16_t HubVavDevice::classifierType() const
{
    // Two values in one: 0x0201 means classifier type 1 with index 2.
    return zizidu_vav_get_classifier_type(handle_);
}

std::uint32_t HubVavDevice::status() const
{
    return zizidu_vav_get_status(handle_);
}

std::uint32_t HubVavDevice::unlockPose() const
{
    return zizidu_vav_get_unlock_pose(handle_);
}

void HubVavDevice::vibrate(std::uint32_t type)
{
    checked([&](zizidu_error_details_t* e) { zizidu_vibrate(handle_, type, e); });
}

void HubVavDevice::vibrateStep(std::uint16_t duration, std::uint8_t strength)
{
    // Filled in by the create call below; the later steps use it only if that call did not throw.
    zizidu_vibration_pattern_t pattern = nullptr;
    checked([&](zizidu_error_details_t* e) { zizidu_vibration_pattern_create(&pattern, e); });
    // Set up only after creation succeeded, so there is always a pattern to free. From here on it
    // is freed on every way out, including a throw while adding the step or playing it, and not
    // before the play call has returned.
    ScopeExit release([pattern] { zizidu_vibration_pattern_free(pattern); });
    checked([&](zizidu_error_details_t* e) { zizidu_vibration_pattern_add_step(pattern, duration, strength, e); });
    checked([&](zizidu_error_details_t* e) { zizidu_vibrate_pattern(handle_, pattern, e); });
}

void HubVavDevice::unlock(std::uint32_t type)
{
    checked([&](zizidu_error_details_t* e) { zizidu_unlock(handle_, type, e); });
}

void HubVavDevice::lock()
{
    checked([&](zizidu_error_details_t* e) { zizidu_lock(handle_, e); });
}

void HubVavDevice::notifyUserAction(std::uint32_t action)
{
    checked([&](zizidu_error_details_t* e) { zizidu_notify_user_action(handle_, action, e); });
}

void HubVavDevice::deepSleep()
{
    checked([&](zizidu_error_details_t* e) { zizidu_deep_sleep(handle_, e); });
}

void HubVavDevice::ping(std::uint32_t response)
{
    checked([&](zizidu_error_details_t* e) { zizidu_ping(handle_, response, e); });
}

void HubVavDevice::trimEventQueue(std::uint32_t maximumLength)
{
    checked([&](zizidu_error_details_t* e) { zizidu_trim_event_queue(handle_, maximumLength, e); });
}

void HubVavDevice::requestRssi()
{
    checked([&](zizidu_error_details_t* e) { zizidu_request_rssi(handle_, e); });
}

void HubVavDevice::requestBatteryLevel()
{
    checked([&](zizidu_error_details_t* e) { zizidu_request_battery_level(handle_, e); });
}

void HubVavDevice::setEmgMode(std::uint32_t mode)
{
    checked([&](zizidu_error_details_t* e) { zizidu_set_emg_mode(handle_, mode, e); });
}

void HubVavDevice::setEmgModeWithParameter(std::uint32_t mode, std::uint32_t parameter)
{
    checked([&](zizidu_error_details_t* e) { zizidu_set_emg_mode_ex(handle_, mode, parameter, e); });
}

void HubVavDevice::setImuMode(std::uint32_t mode)
{
    checked([&](zizidu_error_details_t* e) { zizidu_set_imu_mode(handle_, mode, e); });
}

void HubVavDevice::setSleepMode(std::uint32_t mode)
{
    checked([&](zizidu_error_details_t* e) { zizidu_set_sleep_mode(handle_, mode, e); });
}

void HubVavDevice::setActiveClassifier(std::uint32_t type, std::uint32_t index)
{
    // The null in place of an error slot is deliberate: this setter and the two below must not
    // throw, so a refusal by the library is lost and the caller cannot tell.
    zizidu_set_active_classifier(handle_, type, index, nullptr);
}

void HubVavDevice::setClassifierMode(std::uint32_t mode)
{
    zizidu_set_classifier_mode(handle_, mode, nullptr);
}

void HubVavDevice::setLogMode(std::uint32_t mode)
{
    zizidu_set_log_mode(handle_, mode, nullptr);
}
