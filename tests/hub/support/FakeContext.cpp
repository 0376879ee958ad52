/*
 * Stands in for a transport by turning each request into a text line and passing it to record(),
 * which either throws or logs it. mutex_ covers the log, the refusals and the read answers;
 * readerMutex_ covers the reader thread's counters and the pause of run(), whose waiters sleep on
 * readerChanged_. Events, whether pushed by a test or produced by a read, queue in events_ and
 * reach the hub's handler through run() or drain().
 */
#include "tests/hub/support/FakeContext.h"

#include "hub/gatt/Attributes.h"

#include <cstdio>
#include <stdexcept>

namespace hubtest {

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char digits[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        if (!text.empty())
            text += ' ';
        text += digits;
    }
    return text;
}

std::string addressText(std::uint64_t address)
{
    char digits[16];
    // Padding to twelve digits keeps leading zeros: 0x0453005e0000 gives 0453005e0000, not
    // 453005e0000.
    std::snprintf(digits, sizeof digits, "%012llx", static_cast<unsigned long long>(address));
    return digits;
}

void FakeContext::refuse(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refused_.insert(prefix);
}

void FakeContext::allowAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    refused_.clear();
}

void FakeContext::answerReads(std::uint16_t handle, std::vector<std::uint8_t> value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[handle] = std::move(value);
}

void FakeContext::forgetReads()
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.clear();
}

std::vector<std::string> FakeContext::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeContext::takeCalls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(calls_);
    // Both logs are emptied together, so they cover the same span of requests afterwards.
    commandFrames_.clear();
    return taken;
}

std::vector<std::vector<std::uint8_t>> FakeContext::commandFrames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commandFrames_;
}

void FakeContext::record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& prefix : refused_) {
        // A plain text match: the prefix "write 1" also refuses "write 12 0x19 0a". Throwing
        // before the push keeps a refused request out of the log.
        if (line.compare(0, prefix.size(), prefix) == 0)
            throw std::runtime_error("refused: " + line);
    }
    calls_.push_back(line);
}

void FakeContext::connect(const std::vector<std::uint64_t>& addresses)
{
    std::string line = "connect";
    for (std::uint64_t address : addresses)
        line += " " + addressText(address);
    record(line);
}

void FakeContext::run(std::uint32_t durationMs, const Handler& handler)
{
    ++runCalls_;
    events_.run(durationMs, [this, &handler](const libble::Event& event) {
        const bool goOn = handler(event);
        // Locked only after the handler has returned, so the handler itself may use callInline(),
        // which takes the same mutex.
        std::unique_lock<std::mutex> lock(readerMutex_);
        if (pause_ == Pause::Armed) {
            pause_ = Pause::Holding;
            readerChanged_.notify_all();
            // Ends when resumeRun() or the destructor sets None; until then the handler's answer
            // is held back from the queue.
            readerChanged_.wait(lock, [this] { return pause_ != Pause::Holding; });
        }
        return goOn;
    });
}

FakeContext::~FakeContext()
{
    {
        std::lock_guard<std::mutex> lock(readerMutex_);
        stopping_ = true;
        pause_ = Pause::None;
    }
    readerChanged_.notify_all();
    if (reader_.joinable())
        reader_.join();
}

void FakeContext::startReader()
{
    std::lock_guard<std::mutex> lock(readerMutex_);
    if (readerRunning_)
        return;
    readerRunning_ = true;
    reader_ = std::thread([this] { readerLoop(); });
}

void FakeContext::readerLoop()
{
    std::unique_lock<std::mutex> lock(readerMutex_);
    for (;;) {
        readerChanged_.wait(lock, [this] { return stopping_ || inlineDone_ < inlineAsked_; });
        // Checked before any pending request is served, so calls still waiting at destruction are
        // dropped.
        if (stopping_)
            return;
        // Requests made up to here share one handler call: with 3 asked and 0 done, the handler
        // runs once and done becomes 3. A request arriving during that call raises asked to 4, so
        // the next wait passes at once and the handler runs again.
        const int asked = inlineAsked_;
        // Released during the call so that callInline() and the pause functions do not block on a
        // slow handler.
        lock.unlock();
        {
            std::lock_guard<std::mutex> inlineLock(inlineMutex_);
            if (inline_)
                inline_();
        }
        lock.lock();
        inlineDone_ = asked;
        readerChanged_.notify_all();
    }
}

bool FakeContext::waitForReaderIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(readerMutex_);
    // Both counters start at zero, so this is true at once when no call was ever accepted.
    return readerChanged_.wait_for(lock, timeout, [this] { return inlineDone_ == inlineAsked_; });
}

void FakeContext::pauseRunAfterNextEvent()
{
    std::lock_guard<std::mutex> lock(readerMutex_);
    pause_ = Pause::Armed;
}

bool FakeContext::waitUntilRunPaused(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(readerMutex_);
    return readerChanged_.wait_for(lock, timeout, [this] { return pause_ == Pause::Holding; });
}

void FakeContext::resumeRun()
{
    {
        std::lock_guard<std::mutex> lock(readerMutex_);
        pause_ = Pause::None;
    }
    readerChanged_.notify_all();
}

void FakeContext::setInlineHandler(InlineHandler handler)
{
    // Waits for a call under way, so the old handler is no longer running once this returns. The
    // inline handler must not call this itself, as its own call holds the mutex.
    std::lock_guard<std::mutex> lock(inlineMutex_);
    inline_ = std::move(handler);
}

bool FakeContext::callInline()
{
    {
        std::lock_guard<std::mutex> lock(readerMutex_);
        // A declined call is not counted; otherwise waitForReaderIdle() would wait for a call that
        // no thread makes.
        if (!readerRunning_ || stopping_)
            return false;
        ++inlineAsked_;
    }
    readerChanged_.notify_all();
    return true;
}

bool FakeContext::drain(const Handler& handler)
{
    return events_.tryDrain([&handler](const libble::Event& event) { return handler(event); });
}

void FakeContext::disconnect(std::uint8_t connection)
{
    record("disconnect " + std::to_string(connection));
}

void FakeContext::requestRssi(std::uint8_t connection)
{
    record("rssi " + std::to_string(connection));
}

void FakeContext::writeAttribute(std::uint8_t connection, std::uint16_t handle, const std::uint8_t* value,
                                 std::size_t size)
{
    const std::vector<std::uint8_t> bytes(value, value + size);
    char handleText[8];
    std::snprintf(handleText, sizeof handleText, "0x%02x", handle);
    // Throws if refused, so a refused write adds no command frame. It locks mutex_ itself, so the
    // lock below can only be taken afterwards.
    record("write " + std::to_string(connection) + " " + handleText + " " + hex(bytes));
    if (handle == zizidu::gatt::attribute::kCommand) {
        std::lock_guard<std::mutex> lock(mutex_);
        commandFrames_.push_back(bytes);
    }
}

void FakeContext::readAttribute(std::uint8_t connection, std::uint16_t handle)
{
    char handleText[8];
    std::snprintf(handleText, sizeof handleText, "0x%02x", handle);
    // A refused read throws here and queues no answer.
    record("read " + std::to_string(connection) + " " + handleText);
    // Held until the event is built, because found points into answers_, which forgetReads() can
    // clear from another thread.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = answers_.find(handle);
    if (found != answers_.end())
        events_.push(libble::Event::attributeValue(connection, handle, found->second.data(), found->second.size()));
}

} // namespace hubtest
