#pragma once

// The two pointer-speed preferences, read from the settings store on every
// call (a fresh QSettings each time, so a change made anywhere is seen at the
// next sample). A missing or unreadable value gives the default.
namespace MouseMoverPreferences {

constexpr float kDefaultAcceleration = 0.3f;
constexpr float kDefaultSensitivity = 0.5f;

// The top-level keys "mouseAcceleration" and "mouseSensitivity".
float acceleration();
float sensitivity();

} // namespace MouseMoverPreferences
