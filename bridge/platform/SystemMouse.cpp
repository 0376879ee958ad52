#include "bridge/platform/SystemMouse.h"

#include "bridge/platform/DefaultInputBackend.h"
#include "bridge/platform/IInputBackend.h"
#include "bridge/platform/KeyInjection.h"
#include "bridge/platform/KeyTables.h"

#include <cfloat>
#include <cmath>

namespace {

// A press looks past the 15 oldest samples, a release at all of them; both
// keep the two newest (the gesture's own motion) out of the choice.
constexpr std::size_t kPressSkip = 15;
constexpr std::size_t kReleaseSkip = 0;
constexpr std::size_t kGuard = 2;

} // namespace

SystemMouse::SystemMouse(IInputBackend* backend, Clock clock)
    : backend_(backend)
    , clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

IInputBackend& SystemMouse::backend()
{
    return backend_ ? *backend_ : defaultInputBackend();
}

void SystemMouse::position(float& x, float& y)
{
    const ScreenPoint p = backend().cursor();
    x = p.x;
    y = p.y;
}

void SystemMouse::moveBy(float dx, float dy)
{
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    backend().moveRelative(static_cast<int>(dx), static_cast<int>(dy));
    // The position read back already includes any pointer acceleration.
    const ScreenPoint p = backend().cursor();
    record(p.x, p.y);
}

void SystemMouse::moveTo(float x, float y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    moveCursorAbsolute(x, y);
}

void SystemMouse::scroll(int amount)
{
    if (amount != 0)
        backend().wheel(amount);
}

void SystemMouse::button(int button, int action, int modifiers)
{
    // Only the press and release bits mean anything; without either there is
    // nothing to do (and no reason to move the pointer).
    action &= KeyActionPress | KeyActionRelease;
    if (action == 0)
        return;

    float x = 0.0f;
    float y = 0.0f;
    const std::size_t skip = (action & KeyActionPress) ? kPressSkip : kReleaseSkip;
    if (pickTarget(skip, kGuard, x, y))
        moveCursorAbsolute(x, y);

    IInputBackend& out = backend();
    for (const auto& m : kModifierKeyOrder) {
        if (modifiers & m.maskBit)
            sendKeyPress(out, m.keyIndex, KeyActionPress, 0);
    }
    if (action == (KeyActionPress | KeyActionRelease)) {
        sendMouseButton(out, button, KeyActionPress);
        sendMouseButton(out, button, KeyActionRelease);
    } else {
        sendMouseButton(out, button, action);
    }
    for (const auto& m : kModifierKeyOrder) {
        if (modifiers & m.maskBit)
            sendKeyPress(out, m.keyIndex, KeyActionRelease, 0);
    }
}

void SystemMouse::record(float x, float y)
{
    float distance = FLT_MAX;
    if (!history_.empty()) {
        const double ddx = static_cast<double>(x) - history_.back().x;
        const double ddy = static_cast<double>(y) - history_.back().y;
        distance = static_cast<float>(std::sqrt(ddx * ddx + ddy * ddy));
    }
    if (history_.size() >= kHistoryCapacity)
        history_.pop_front();
    history_.push_back(Sample{x, y, distance, clock_()});
}

void SystemMouse::moveCursorAbsolute(float x, float y)
{
    record(x, y);
    backend().moveAbsolute(x, y);
}

// The stillest recent point, or false when the click should land where the
// cursor is now: nothing recent was recorded, or the cursor has left the
// newest recorded point (the user moved the mouse by hand since).
bool SystemMouse::pickTarget(std::size_t skip, std::size_t guard, float& x, float& y)
{
    const auto cutoff = clock_() - kRecentWindow;
    std::size_t first = 0;
    while (first < history_.size() && history_[first].time < cutoff)
        ++first;
    const std::size_t n = history_.size() - first;
    if (n == 0)
        return false;

    const Sample& newest = history_.back();
    const ScreenPoint cursor = backend().cursor();
    if (std::hypot(cursor.x - newest.x, cursor.y - newest.y) > kCursorTolerance)
        return false;

    std::size_t chosen = first;
    if (n > skip + guard) {
        chosen = first + skip;
        for (std::size_t i = first + skip + 1; i < history_.size() - guard; ++i) {
            if (history_[i].distance < history_[chosen].distance)
                chosen = i;
        }
    } else if (n == skip + guard) {
        chosen = first + skip;
    }
    x = history_[chosen].x;
    y = history_[chosen].y;
    return true;
}
