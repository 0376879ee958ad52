#pragma once

#include "bridge/agents/IPointerController.h"
#include "bridge/agents/ISystemOverlay.h"
#include "bridge/platform/ISystemMouse.h"
#include "bridge/platform/RecordingBackend.h"
#include "services/IConsoleLineSink.h"
#include "tests/bridge/support/FakeVavDevice.h"

#include <QString>

#include <functional>

#include <memory>
#include <string>
#include <vector>

class ActiveOrvs;
struct ConnectorScript;
class QControlScheme;
class QVav;

namespace scriptingtest {

// One log for the collaborators of a script ("mouse.button 1 1 1",
// "overlay.zoom 2.5 force", "pointer.active 1", ...), so a test sees their
// order.
using CallLog = std::vector<std::string>;

class RecordingMouse : public ISystemMouse {
public:
    explicit RecordingMouse(CallLog& log)
        : log_(log)
    {
    }
    void position(float& x, float& y) override;
    void button(int button, int action, int modifiers) override;
    void moveBy(float dx, float dy) override;
    void moveTo(float x, float y) override;
    void scroll(int amount) override;

private:
    CallLog& log_;
};

// Keeps its state like the real overlay, without animation unless a test
// holds one (the zoom then stays at the factor shown until finishZoom).
class RecordingOverlay : public ISystemOverlay {
public:
    explicit RecordingOverlay(CallLog& log)
        : log_(log)
    {
    }
    void setPointerVisible(bool visible, bool tail) override;
    void setPosition(float x, float y) override;
    void setZoomCenter(float x, float y) override;
    bool setZoomFactor(float factor, bool force) override;
    void setPointerColor(const QColor&) override {}
    float x() const override { return x_; }
    float y() const override { return y_; }
    bool pointerVisible() const override { return visible_; }
    bool tailVisible() const override { return tail_; }
    float zoomCenterX() const override { return 0.5f; }
    float zoomCenterY() const override { return 0.5f; }
    float zoomFactor() const override { return shown_; }
    bool isZoomAnimating() const override { return shown_ != target_; }

    void finishZoom() { shown_ = target_; }
    bool animate = false;

private:
    CallLog& log_;
    float x_ = 0.25f;
    float y_ = 0.75f;
    bool visible_ = false;
    bool tail_ = false;
    float shown_ = 1.0f;
    float target_ = 1.0f;
};

class RecordingPointer : public IPointerController {
public:
    RecordingPointer(std::string name, CallLog& log)
        : name_(std::move(name))
        , log_(log)
    {
    }
    float x() override { return 0.0f; }
    float y() override { return 0.0f; }
    void setPosition(float, float) override {}
    void setActive(bool active) override;
    bool active() override { return active_; }
    void center() override;

    // center() throws, as a failing collaborator would.
    bool throws = false;

private:
    std::string name_;
    CallLog& log_;
    bool active_ = false;
};

class RecordingConsole : public IConsoleLineSink {
public:
    void appendLine(const QByteArray& line) override
    {
        lines.push_back(line.toStdString());
        if (onLine)
            onLine(lines.back());
    }
    std::vector<std::string> lines;
    // Runs after each line is kept; may throw, as a failing console would.
    std::function<void(const std::string&)> onLine;
};

// The script of a scheme that loaded.
ConnectorScript& scriptOf(QControlScheme& scheme);

// A QApplication-free Qt environment with settings in a temporary folder of
// this test program.
void prepareSchemeTests();

// What a scheme under test talks to: the console, the four collaborators,
// the injection backend (installed as the process's for the fixture's
// lifetime), an armband register and armbands over recording devices.
struct SchemeFixture {
    // `injection`: the process's injection backend while the fixture lives;
    // null for the recording one (`keys`).
    explicit SchemeFixture(IInputBackend* injection = nullptr);
    ~SchemeFixture();

    std::unique_ptr<QControlScheme> scheme(const std::string& text, bool defaultEnabled = true);
    // The scheme of a connector file of tests/scripting/connectors.
    std::unique_ptr<QControlScheme> connector(const std::string& fileName);
    // A connected armband over a recording device (its log is `armband`).
    QVav* addVav(std::uint64_t mac = 1, std::uint32_t unlockPose = 4);

    CallLog log;
    RecordingConsole console;
    RecordingMouse mouse{log};
    RecordingOverlay overlay{log};
    RecordingPointer presentationPointer{"presentation", log};
    RecordingPointer mousePointer{"mousePointer", log};
    RecordingBackend keys;
    // What the schemes' scripts click and scroll with.
    ISystemMouse* systemMouse = &mouse;
    std::unique_ptr<ActiveOrvs> orvs;
    std::vector<std::shared_ptr<bridgetest::FakeVavDevice::State>> devices;
    std::vector<std::unique_ptr<QVav>> vavs;
};

} // namespace scriptingtest
