#pragma once

#include "bridge/hub/QVav.h"
#include "tests/bridge/support/FakeVavDevice.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace appstest {

// For the quick-launch menu's and gesture overlay's window tests.
//
// Points the user settings store into a fresh temporary folder (before any
// QSettings is made), and installs a message handler that keeps every
// message naming a QML source: a test fails on any of them.
void isolateSettingsAndWatchQml();
QStringList takeQmlMessages();

// A test-built armband, connected unless told otherwise.
struct TestArmband {
    std::shared_ptr<bridgetest::FakeVavDevice::State> device;
    std::unique_ptr<QVav> vav;
};
TestArmband makeArmband(std::uint64_t mac, bool connected = true);

// Pixels of the image near `colour`.
int countNear(const QImage& image, const QRect& area, QColor colour, int tolerance = 24);
// The box around the pixels that differ from `background`.
QRect boxNotNear(const QImage& image, const QRect& area, QColor background, int tolerance = 24);

} // namespace appstest
