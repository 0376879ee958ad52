#pragma once

#include "ble/Event.h"
#include "common/ConcurrentQueue.h"
#include "hub/ble/IContext.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hubtest {

// A transport context without a transport. Records every request as a line
// ("scan", "connect 0453005e0000 0753005e0000", "write 1 0x19 0a 01 01",
// "read 1 0x17", "disconnect 1", "idle", "rssi 1"), can refuse chosen
// requests, and can answer reads from a table of attribute values, like a
// simple armband would. Events pushed with push() (and read answers) are
// handed out by run(). Thread-safe.
//
// Until startReader() it has no reader thread of its own (callInline()
// declines, as a transport without an open dongle does); after it,
// callInline() has that thread call the inline handler, as a dongle's reader
// does, and drain() hands out the queued events on the calling thread.
class FakeContext : public ble::IContext {
public:
    ~FakeContext() override;

    // Requests whose line starts with `prefix` throw std::runtime_error
    // "refused: <line>" instead of being recorded.
    void refuse(const std::string& prefix);
    void allowAll();
    // Answers reads of `handle` on any connection with `value`.
    void answerReads(std::uint16_t handle, std::vector<std::uint8_t> value);
    // Reads go unanswered from now on.
    void forgetReads();

    void push(const libble::Event& event) { events_.push(event); }

    void startReader();
    // Waits until the reader thread has made every inline call asked of it.
    bool waitForReaderIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Makes run() hold its thread after handing the next event to the hub's
    // handler, before it looks at the queue again, until resumeRun(); with
    // the event under way, so that the queue's batch stays open meanwhile.
    void pauseRunAfterNextEvent();
    bool waitUntilRunPaused(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void resumeRun();

    // How many run() calls have begun.
    int runCalls() const { return runCalls_.load(); }
    std::vector<std::string> calls() const;
    std::vector<std::string> takeCalls();
    // The bytes written to the command attribute, in order.
    std::vector<std::vector<std::uint8_t>> commandFrames() const;

    void initHost() override { record("init-host"); }
    void initHostOnPort(const std::string& portName) override { record("init-host " + portName); }
    void initMockHost(bool connected) override { record(connected ? "init-mock 1" : "init-mock 0"); }
    libble_context_t* context() override { return nullptr; }
    void discover(bool enable) override { record(enable ? "discover 1" : "discover 0"); }
    void startDiscovery() override { record("scan"); }
    void connect(const std::vector<std::uint64_t>& addresses) override;
    void idle() override { record("idle"); }
    void run(std::uint32_t durationMs, const Handler& handler) override;
    void wake() override { events_.wake(); }
    void setInlineHandler(InlineHandler handler) override;
    bool callInline() override;
    bool drain(const Handler& handler) override;
    std::int8_t rssiThreshold() override { return -39; }
    void disconnect(std::uint8_t connection) override;
    void requestRssi(std::uint8_t connection) override;
    void writeAttribute(std::uint8_t connection, std::uint16_t handle, const std::uint8_t* value,
                        std::size_t size) override;
    void readAttribute(std::uint8_t connection, std::uint16_t handle) override;

private:
    void record(const std::string& line);

    ConcurrentQueue<libble::Event> events_;
    std::atomic<int> runCalls_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::vector<std::uint8_t>> commandFrames_;
    std::set<std::string> refused_;
    std::map<std::uint16_t, std::vector<std::uint8_t>> answers_;

    // The reader thread and the run's pause; under readerMutex_. The inline
    // handler is called with inlineMutex_ held, so that replacing it waits.
    void readerLoop();
    std::mutex inlineMutex_;
    InlineHandler inline_;
    std::mutex readerMutex_;
    std::condition_variable readerChanged_;
    std::thread reader_;
    bool readerRunning_ = false;
    bool stopping_ = false;
    int inlineAsked_ = 0;
    int inlineDone_ = 0;
    enum class Pause { None, Armed, Holding } pause_ = Pause::None;
};

// "0a 01 01"
std::string hex(const std::vector<std::uint8_t>& bytes);
// "0453005e0000"
std::string addressText(std::uint64_t address);

} // namespace hubtest
