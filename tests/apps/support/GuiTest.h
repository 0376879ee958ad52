#pragma once

#include "tests/apps/support/PrivateXvfb.h"

#include <QImage>
#include <QRect>

#include <chrono>
#include <functional>
#include <string>

namespace appstest {

// The X server a test program runs its QApplication on; each program
// defines testDisplay(). The shared main starts the server, makes the
// QApplication, runs the tests and takes both down in that order.
struct TestDisplay {
    PrivateXvfb::Options xvfb;
};
TestDisplay testDisplay();

// Runs the event loop until `predicate` holds or `timeout` passed; returns
// its last value.
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The root window of X screen `screen` as the display shows it now, read
// on a connection of the test's own.
QImage grabRoot(int screen = 0);
QImage grabRoot(const QRect& area, int screen = 0);

// Writes `image` under the build's screenshot folder for a person to look
// at; returns the path.
std::string saveScreenshot(const QImage& image, const std::string& name);

} // namespace appstest
