#pragma once

#include <cstdint>
#include <functional>

class QVav;

// What the control routing asks of the SDK server: whether clients want an
// armband's EMG data, how many clients are attached, and the two reports the
// server makes from its own I/O thread.
//
// The handlers run on the server's thread; a receiver hands the report over
// to its own thread. Installing an empty handler withdraws the previous one,
// though a call of it that already started may still be running.
// Failures of the server are thrown as std::runtime_error with its text.
class ISdkServerHooks {
public:
    virtual ~ISdkServerHooks() = default;

    // `mac`: the armband whose EMG wish changed.
    virtual void setEmgWishHandler(std::function<void(std::uint64_t mac)> handler) = 0;
    virtual void setActivityHandler(std::function<void()> handler) = 0;
    virtual bool isEmgRequested(QVav& vav) = 0;
    virtual std::uint32_t connectionCount() = 0;
};
