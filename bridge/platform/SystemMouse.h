#pragma once

#include "bridge/platform/ISystemMouse.h"

#include <chrono>
#include <deque>
#include <functional>

class IInputBackend;

// The mouse adapter. It remembers where it recently put the pointer, so that
// a click made with a gesture lands on the stillest recent point instead of
// wherever the arm drifted while making the gesture. No lock: one thread at a
// time.
class SystemMouse : public ISystemMouse {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t kHistoryCapacity = 30;
    // Only samples this recent take part in click placement.
    static constexpr std::chrono::milliseconds kRecentWindow{500};
    // Farther than this from the newest sample, the cursor has been moved by
    // something else (the physical mouse) and the history is stale.
    static constexpr float kCursorTolerance = 4.0f;

    // backend: not owned; nullptr uses defaultInputBackend() on every call.
    // clock: steady_clock::now when empty.
    explicit SystemMouse(IInputBackend* backend = nullptr, Clock clock = {});

    void position(float& x, float& y) override;
    void button(int button, int action, int modifiers) override;
    void moveBy(float dx, float dy) override;
    void moveTo(float x, float y) override;
    void scroll(int amount) override;

private:
    struct Sample {
        float x;
        float y;
        float distance; // from the previous sample
        std::chrono::steady_clock::time_point time;
    };

    IInputBackend& backend();
    void record(float x, float y);
    void moveCursorAbsolute(float x, float y);
    bool pickTarget(std::size_t skip, std::size_t guard, float& x, float& y);

    IInputBackend* backend_;
    Clock clock_;
    std::deque<Sample> history_;
};
