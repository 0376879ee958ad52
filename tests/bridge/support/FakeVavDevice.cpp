/*
 * Writes armband commands as text into a state shared with the test and answers the getters from
 * it. Most commands pass through call(), which logs and then may throw; the last three setters use
 * record() alone. Getters leave no log entry and read the state afresh, so a value the test
 * changes shows at the next read. Commands have no simulated effect, except that setName() stores
 * the name.
 */
#include "tests/bridge/support/FakeVavDevice.h"

#include <stdexcept>

namespace bridgetest {

namespace {

// Arguments of 8, 16 and 32 bits widen to 64 without narrowing, so one helper serves them all:
// {100, 65} becomes "100,65".
std::string args(std::initializer_list<std::uint64_t> values)
{
    std::string text;
    for (std::uint64_t v : values) {
        if (!text.empty())
            text += ",";
        text += std::to_string(v);
    }
    return text;
}

} // namespace

FakeVavDevice::FakeVavDevice(std::shared_ptr<State> state)
    : state_(std::move(state))
{
}

std::unique_ptr<FakeVavDevice> FakeVavDevice::make(std::uint64_t mac, std::shared_ptr<State>* stateOut)
{
    auto state = std::make_shared<State>();
    state->mac = mac;
    // Without stateOut the device holds the sole reference to its state.
    if (stateOut)
        *stateOut = state;
    return std::make_unique<FakeVavDevice>(state);
}

void FakeVavDevice::record(const std::string& entry)
{
    state_->calls.push_back(entry);
    // The shared log is a raw pointer, so the test must keep that vector alive while commands
    // arrive.
    if (state_->sharedLog)
        state_->sharedLog->push_back(entry);
}

void FakeVavDevice::call(const std::string& name, const std::string& arguments)
{
    record(name + "(" + arguments + ")");
    // Looked up by bare name, "vibrate" and not "vibrate(2)", whatever the arguments. The entry is
    // not erased, so the command keeps failing until the test removes it.
    auto failure = state_->failures.find(name);
    if (failure == state_->failures.end())
        return;
    if (failure->second == Failure::InvalidArgument)
        throw std::invalid_argument(name + " refused");
    throw std::runtime_error(name + " refused");
}

void FakeVavDevice::setName(const std::string& name)
{
    // Throws before the assignment when a failure is set, so a refused rename is logged but leaves
    // the old name.
    call("setName", name);
    state_->name = name;
}

std::string FakeVavDevice::name() const
{
    return state_->name;
}

std::uint64_t FakeVavDevice::macAddress() const
{
    return state_->mac;
}

std::uint16_t FakeVavDevice::classifierType() const
{
    return state_->classifierType;
}

std::uint32_t FakeVavDevice::status() const
{
    return state_->status;
}

std::uint32_t FakeVavDevice::unlockPose() const
{
    return state_->unlockPose;
}

void FakeVavDevice::vibrate(std::uint32_t type) { call("vibrate", args({type})); }
void FakeVavDevice::vibrateStep(std::uint16_t duration, std::uint8_t strength)
{
    call("vibrateStep", args({duration, strength}));
}
void FakeVavDevice::unlock(std::uint32_t type) { call("unlock", args({type})); }
void FakeVavDevice::lock() { call("lock"); }
void FakeVavDevice::notifyUserAction(std::uint32_t action) { call("notifyUserAction", args({action})); }
void FakeVavDevice::deepSleep() { call("deepSleep"); }
void FakeVavDevice::ping(std::uint32_t response) { call("ping", args({response})); }
void FakeVavDevice::trimEventQueue(std::uint32_t maximumLength) { call("trimEventQueue", args({maximumLength})); }
void FakeVavDevice::requestRssi() { call("requestRssi"); }
void FakeVavDevice::requestBatteryLevel() { call("requestBatteryLevel"); }
void FakeVavDevice::setEmgMode(std::uint32_t mode) { call("setEmgMode", args({mode})); }
void FakeVavDevice::setEmgModeWithParameter(std::uint32_t mode, std::uint32_t parameter)
{
    // Has its own failure key: a failure set for "setEmgMode" does not affect it.
    call("setEmgModeWithParameter", args({mode, parameter}));
}
void FakeVavDevice::setImuMode(std::uint32_t mode) { call("setImuMode", args({mode})); }
void FakeVavDevice::setSleepMode(std::uint32_t mode) { call("setSleepMode", args({mode})); }
// These three never report failures: the library is called without an error
// slot, so a set failure is not raised.
void FakeVavDevice::setActiveClassifier(std::uint32_t type, std::uint32_t index)
{
    // Builds the parentheses itself, since record() stores text as given; type 1 and index 2 give
    // "setActiveClassifier(1,2)".
    record("setActiveClassifier(" + args({type, index}) + ")");
}
void FakeVavDevice::setClassifierMode(std::uint32_t mode) { record("setClassifierMode(" + args({mode}) + ")"); }
void FakeVavDevice::setLogMode(std::uint32_t mode) { record("setLogMode(" + args({mode}) + ")"); }

} // namespace bridgetest
