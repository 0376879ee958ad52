#pragma once

#include "bridge/agents/IConnectorAgent.h"
#include "bridge/agents/IConnectorLoader.h"
#include "bridge/agents/IConnectorPrompts.h"
#include "bridge/agents/IPointerController.h"
#include "bridge/agents/ISystemOverlay.h"
#include "bridge/platform/IForegroundProbe.h"
#include "bridge/services/IAgentPreferences.h"
#include "bridge/services/IScriptUsageReporter.h"
#include "bridge/services/ITrayNotifier.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace agenttest {

// One log that every double appends to, so a test sees the order of calls
// across agents, overlay and pointer controllers.
using CallLog = std::vector<std::string>;

// An agent whose answers a test sets. Applies to the foreground applications
// named in `apps`: "app" for any title, "app:text" for titles holding text. Logs setActive calls that change its state
// as "<name>.on" / "<name>.off".
class FakeAgent : public IConnectorAgent {
    Q_OBJECT

public:
    FakeAgent(QString name, QStringList apps, CallLog* log = nullptr);
    ~FakeAgent() override;

    QString name() const override { return name_; }
    QString identifier() const override { return identifier_; }
    QString filePath() const override { return filePath_; }
    QString detailsUrl() const override { return detailsUrl_; }
    QString supportedApplicationName() const override { return supportedApp_; }
    bool functioning() const override { return functioning_; }
    bool developerAgent() const override { return developer_; }
    bool scriptAgent() const override { return script_; }
    void setUserEnabled(bool enabled) override;
    bool userEnabled() const override { return userEnabled_; }
    void setActive(bool active) override;
    bool isActive() const override { return active_; }
    bool wantsMousePointer() const override { return wantsMouse_; }
    QString iconSource() const override { return QString(); }
    QString inactiveIconSource() const override { return QString(); }
    bool hasOpenAction() const override { return false; }
    void doOpenAction() override {}
    bool appliesTo(const QString& appName, const QString& windowTitle) const override;
    void setFilePath(const QString& path) override { filePath_ = path; }
    void setDeveloperAgent(bool developer) override;

    // Called with each pose of the followed armband while the agent is
    // active, as a connector's script would be.
    std::function<void(unsigned pose)> onPose;

protected:
    void connectVavSignals() override;

public:

    QString name_;
    QString identifier_;
    QString filePath_;
    QString detailsUrl_;
    QString supportedApp_;
    QStringList apps_;
    QString content_; // what the file held when the agent was loaded
    bool functioning_ = true;
    bool developer_ = false;
    bool script_ = true;
    bool userEnabled_ = true;
    bool active_ = false;
    bool wantsMouse_ = false;
    CallLog* log_;
    // Counts live FakeAgents, to find leaked ones.
    static int alive;
};

// Reads connector files of lines "key=value": id, name, apps (comma list),
// url, app (supported application name), functioning (0/1), mouse (0/1).
class FakeLoader : public IConnectorLoader {
public:
    explicit FakeLoader(CallLog* log = nullptr)
        : log_(log)
    {
    }
    std::unique_ptr<IConnectorAgent> loadConnector(const QByteArray& bytes, const QString& path) override;
    // Named after the file, as the real loader's.
    std::unique_ptr<IConnectorAgent> unloadedConnector(const QString& path, const QString& problem) override;
    void removeConnectorSettings(const QString& scriptId) override;

    std::vector<QString> removedSettings;
    CallLog* log_;
};

// Answers questions from a queue (an empty queue declines) and records them.
class ScriptedPrompts : public IConnectorPrompts {
public:
    bool askQuestion(const QString& text, const QString& acceptLabel) override;
    void showCriticalError(const QString& title, const QString& text) override;
    QString chooseFile(const QString& caption, const QString& directory, const QString& filter) override;

    std::deque<bool> answers;
    // Runs while a question is open, as whatever the user does meanwhile.
    std::function<void()> whileAsking;
    QString fileToChoose;
    std::vector<std::pair<QString, QString>> questions; // text, accept label
    std::vector<std::pair<QString, QString>> errors;    // title, text
    std::vector<QString> dialogs;                        // caption | filter
};

class RecordingOverlay : public ISystemOverlay {
public:
    explicit RecordingOverlay(CallLog& log)
        : log_(log)
    {
    }
    void setPointerVisible(bool visible, bool tail) override;
    void setPosition(float, float) override {}
    void setZoomCenter(float, float) override {}
    bool setZoomFactor(float factor, bool force) override;
    void setPointerColor(const QColor&) override {}
    float x() const override { return 0.5f; }
    float y() const override { return 0.5f; }
    bool pointerVisible() const override { return false; }
    bool tailVisible() const override { return false; }
    float zoomCenterX() const override { return 0.5f; }
    float zoomCenterY() const override { return 0.5f; }
    float zoomFactor() const override { return 1.0f; }
    bool isZoomAnimating() const override { return false; }
    CallLog& log_;
};

class RecordingPointerController : public IPointerController {
public:
    RecordingPointerController(std::string name, CallLog& log)
        : name_(std::move(name))
        , log_(log)
    {
    }
    void setActive(bool active) override;
    float x() override { return 0.0f; }
    float y() override { return 0.0f; }
    void setPosition(float, float) override {}
    bool active() override { return active_; }
    void center() override {}
    bool active_ = false;
    std::string name_;
    CallLog& log_;
};

// The foreground window a test chooses.
class FakeForegroundProbe : public IForegroundProbe {
public:
    bool probe(std::string& appName, std::string& windowTitle) override
    {
        appName = app;
        windowTitle = title;
        return true;
    }
    std::string app;
    std::string title;
};

class RecordingTray : public ITrayNotifier {
public:
    void showNotification(int type, const QString& title, const QString& message, const QString& label,
                          const QString& userInfo) override;
    std::vector<std::string> notices; // "type|title|message|label|userInfo"
};

// The agent manager's two preferences, set by the test.
class FakeAgentPreferences : public IAgentPreferences {
public:
    bool developerMode() const override { return developer; }
    bool allowFirstTimeAppHints() const override { return hints; }
    bool developer = false;
    bool hints = true;
};

class RecordingUsageReporter : public IScriptUsageReporter {
public:
    void reportScriptActiveChanged(const QString& scriptId, bool active) override;
    void reportScriptLoadedChanged(const QString& scriptId, bool loaded) override;
    std::vector<std::string> reports;
};

} // namespace agenttest
