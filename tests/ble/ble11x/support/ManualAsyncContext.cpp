/*
 * Sends posted functions, timer waits and serial completions to one ManualClock, so they share a
 * single queue and a single virtual time. Each serial port is split in two: the caller owns a
 * PortHandle that forwards every call, while the context keeps the fake behind it for the test to
 * script.
 */
#include "tests/ble/ble11x/support/ManualAsyncContext.h"

namespace libble {
namespace ble11x {
namespace test {

namespace {

// The owner's handle on a fake port that the test keeps inspecting.
class PortHandle : public ISerialPort {
public:
    explicit PortHandle(std::shared_ptr<FakeSerialPort> port)
        : port_(std::move(port))
    {
    }
    // The context or the test may still share the fake, so dropping this handle need not destroy
    // it. Abandoning it keeps its queued steps from calling handlers whose owner is gone.
    ~PortHandle() override { port_->abandon(); }

    void open(const std::string& portName) override { port_->open(portName); }
    void close() override { port_->close(); }
    bool isOpen() const override { return port_->isOpen(); }
    void asyncRead(std::uint8_t* buffer, std::size_t length, CompletionHandler handler) override
    {
        port_->asyncRead(buffer, length, std::move(handler));
    }
    void asyncReadSome(std::uint8_t* buffer, std::size_t capacity, CompletionHandler handler) override
    {
        port_->asyncReadSome(buffer, capacity, std::move(handler));
    }
    void asyncWrite(const std::uint8_t* buffer, std::size_t length, CompletionHandler handler) override
    {
        port_->asyncWrite(buffer, length, std::move(handler));
    }

private:
    std::shared_ptr<FakeSerialPort> port_;
};

} // namespace

// The timers refer to clock_ and use it even in their destructors, so they must be destroyed
// before this context.
ManualAsyncContext::ManualAsyncContext()
    : timers_(clock_)
{
}

std::unique_ptr<ISerialPort> ManualAsyncContext::createSerialPort()
{
    auto port = std::make_shared<FakeSerialPort>(*this);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the newest port is remembered; an earlier fake lives on through its own handle.
        lastPort_ = port;
    }
    return std::make_unique<PortHandle>(std::move(port));
}

std::unique_ptr<ITimer> ManualAsyncContext::createTimer()
{
    return timers_.createTimer();
}

void ManualAsyncContext::post(std::function<void()> function)
{
    clock_.post(std::move(function));
}

std::size_t ManualAsyncContext::runPending()
{
    return clock_.runReady();
}

void ManualAsyncContext::advance(ManualClock::Duration duration)
{
    clock_.advance(duration);
}

std::shared_ptr<FakeSerialPort> ManualAsyncContext::serialPort() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPort_;
}

} // namespace test
} // namespace ble11x
} // namespace libble
