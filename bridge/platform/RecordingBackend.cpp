/*
 * Appends one line of text per injected event and moves a stored cursor to match, so nothing
 * reaches a display. Moves are not clamped to the stored bounds, and the two setters change state
 * without logging.
 */
#include "bridge/platform/RecordingBackend.h"

#include <sstream>

namespace {

// Stream formatting keeps whole numbers short, 3 rather than the 3.000000 of std::to_string, but
// rounds to six significant digits: 1234.567 is logged as 1234.57.
std::string pair(const char* what, float a, float b)
{
    std::ostringstream out;
    out << what << ' ' << a << ' ' << b;
    return out.str();
}

} // namespace

void RecordingBackend::key(int keyIndex, bool down)
{
    events_.push_back("key " + std::to_string(keyIndex) + (down ? " down" : " up"));
}

void RecordingBackend::button(int button, bool down)
{
    events_.push_back("button " + std::to_string(button) + (down ? " down" : " up"));
}

void RecordingBackend::moveRelative(int dx, int dy)
{
    events_.push_back(pair("moveBy", static_cast<float>(dx), static_cast<float>(dy)));
    cursor_.x += static_cast<float>(dx);
    cursor_.y += static_cast<float>(dy);
}

void RecordingBackend::moveAbsolute(float x, float y)
{
    events_.push_back(pair("moveTo", x, y));
    cursor_.x = x;
    cursor_.y = y;
}

void RecordingBackend::wheel(int steps)
{
    events_.push_back("wheel " + std::to_string(steps));
}

ScreenPoint RecordingBackend::cursor()
{
    return cursor_;
}

ScreenBounds RecordingBackend::screenBounds()
{
    return bounds_;
}

void RecordingBackend::setCursor(float x, float y)
{
    cursor_.x = x;
    cursor_.y = y;
}

void RecordingBackend::setScreenBounds(const ScreenBounds& bounds)
{
    bounds_ = bounds;
}
