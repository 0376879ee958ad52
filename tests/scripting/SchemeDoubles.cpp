/*
 * Turns what a script does to its collaborators into text a test can compare, and builds control
 * schemes wired to those recorders. The mouse, overlay and pointers append to one shared log, so
 * calls on different objects keep their order. SchemeFixture sets up Qt once per process, then
 * empties the settings and installs its key recorder before a scheme is built. Schemes are given
 * raw pointers to the fixture's members, so the fixture has to outlive them.
 */
#include "tests/scripting/SchemeDoubles.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/DefaultInputBackend.h"
#include "scripting/ControlSchemeFactory.h"
#include "scripting/QControlScheme.h"
#include "scripting/QFunctionalControlScheme.h"
#include "tests/bridge/support/QtTestApp.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <sstream>
#include <stdexcept>

namespace scriptingtest {

namespace {

// Stream formatting drops trailing zeros: 2.5f gives "2.5" and 1.0f gives "1", where
// std::to_string would give "2.500000".
std::string number(float value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

void RecordingMouse::position(float& x, float& y)
{
    x = 0.0f;
    y = 0.0f;
}

void RecordingMouse::button(int button, int action, int modifiers)
{
    log_.push_back("mouse.button " + std::to_string(button) + " " + std::to_string(action) + " " +
                   std::to_string(modifiers));
}

void RecordingMouse::moveBy(float dx, float dy)
{
    log_.push_back("mouse.moveBy " + number(dx) + " " + number(dy));
}

void RecordingMouse::moveTo(float x, float y)
{
    log_.push_back("mouse.moveTo " + number(x) + " " + number(y));
}

void RecordingMouse::scroll(int amount)
{
    log_.push_back("mouse.scroll " + std::to_string(amount));
}

void RecordingOverlay::setPointerVisible(bool visible, bool tail)
{
    visible_ = visible;
    tail_ = tail;
    log_.push_back("overlay.pointer " + std::to_string(visible) + " " + std::to_string(tail));
}

void RecordingOverlay::setPosition(float x, float y)
{
    // Not logged; the position can only be read back through x() and y().
    x_ = x;
    y_ = y;
}

void RecordingOverlay::setZoomCenter(float x, float y)
{
    log_.push_back("overlay.zoomCenter " + number(x) + " " + number(y));
}

bool RecordingOverlay::setZoomFactor(float factor, bool force)
{
    log_.push_back("overlay.zoom " + number(factor) + (force ? " force" : ""));
    // With animate set, shown_ lags behind target_, and isZoomAnimating() reports that difference.
    target_ = factor;
    if (!animate)
        shown_ = factor;
    return true;
}

void RecordingPointer::setActive(bool active)
{
    active_ = active;
    log_.push_back(name_ + ".active " + std::to_string(active));
}

void RecordingPointer::center()
{
    // Throws before logging, so a refused call leaves no line.
    if (throws)
        throw std::runtime_error("pointer refused");
    log_.push_back(name_ + ".center");
}

ConnectorScript& scriptOf(QControlScheme& scheme)
{
    auto* functional = dynamic_cast<QFunctionalControlScheme*>(&scheme);
    if (!functional)
        throw std::logic_error("the connector did not load");
    return functional->script();
}

void prepareSchemeTests()
{
    // Removed when the test program ends.
    static QTemporaryDir root;
    static const bool prepared = [] {
        // Set before the first QSettings is built, so the settings land in the temporary folder
        // and not in the user's.
        qputenv("XDG_CONFIG_HOME", (root.path() + "/config").toUtf8());
        bridgetest::qtTestApp();
        QCoreApplication::setOrganizationName(QStringLiteral("Vav Test Labs"));
        QCoreApplication::setApplicationName(QStringLiteral("Scheme Test"));
        return true;
    }();
    (void)prepared;
}

SchemeFixture::SchemeFixture()
    : orvs(std::make_unique<ActiveOrvs>())
{
    prepareSchemeTests();
    // The settings outlive a single fixture; entries of an earlier test would leak into this one.
    QSettings().clear();
    setDefaultInputBackend(&keys);
}

SchemeFixture::~SchemeFixture()
{
    // keys dies with the fixture, so the process must stop pointing at it first.
    setDefaultInputBackend(nullptr);
}

std::unique_ptr<QControlScheme> SchemeFixture::scheme(const std::string& text, bool defaultEnabled)
{
    return createControlScheme(QString::fromStdString(text), QStringLiteral("test.vav"), &console, &overlay, &mouse,
                               &presentationPointer, &mousePointer, defaultEnabled, orvs.get());
}

QVav* SchemeFixture::addVav(std::uint64_t mac, std::uint32_t unlockPose)
{
    // Shared with the device, so its calls stay readable after the device has moved into the QVav.
    std::shared_ptr<bridgetest::FakeVavDevice::State> state;
    auto device = bridgetest::FakeVavDevice::make(mac, &state);
    state->unlockPose = unlockPose;
    devices.push_back(state);
    vavs.push_back(std::make_unique<QVav>(nullptr, std::move(device), vav::FirmwareVersion()));
    QVav* vav = vavs.back().get();
    vav->setConnected(1);
    return vav;
}

} // namespace scriptingtest
