#pragma once

#include "bridge/agents/IVavControlAgent.h"
#include "scripting/ScriptModel.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class ActiveOrvs;
class IConnectorInstallOffer;
class IConsoleLineSink;
class IMapperMessages;
class IPointerController;
class ISystemMouse;
class ISystemOverlay;
class QmlViewTypeWidget;
class VezUrezoraUsageReporter;

// What every control scheme the mapper builds is given; none is owned.
struct KeyboardMapperCollaborators {
    IConsoleLineSink* console = nullptr;
    ISystemOverlay* systemOverlay = nullptr;
    ISystemMouse* systemMouse = nullptr;
    IPointerController* overlayPointerController = nullptr;
    IPointerController* mousePointerController = nullptr;
    // Whose preferred armband the schemes follow; null for the process's.
    ActiveOrvs* orvs = nullptr;
};

// The live connector of a model: the model's script text as a control scheme
// named "KeyboardMapper", user-enabled by `defaultUserEnabled` unless its
// settings say otherwise.
std::unique_ptr<IVavControlAgent> buildKeyboardMapperControlScheme(const ScriptModel& model,
                                                                   const KeyboardMapperCollaborators& collaborators,
                                                                   bool defaultUserEnabled);

// The built-in "Keyboard Mapper" agent. It keeps the user's model in the
// settings, runs it as a live connector rebuilt after every edit, and exports
// it as a connector file the user installs like any other. Every agent call
// but the few below goes to the live scheme, so its user switch is the
// scheme's. Main thread only.
class KeyboardMapperApp : public IVavControlAgent {
    Q_OBJECT

public:
    struct Services {
        // Required for exports.
        IConnectorInstallOffer* installOffer = nullptr;
        IMapperMessages* messages = nullptr;
        // Empty: keyboardMapperDirectory().
        QString exportDirectory;
        // Makes the mapper window; none set: the window cannot be opened.
        std::function<QmlViewTypeWidget*(KeyboardMapperApp&)> windowFactory;
    };

    // `usageReporter` may be null.
    KeyboardMapperApp(const KeyboardMapperCollaborators& collaborators, VezUrezoraUsageReporter* usageReporter,
                      Services services);
    ~KeyboardMapperApp() override;

    QString name() const override;
    QString identifier() const override;
    QString filePath() const override;
    QString detailsUrl() const override;
    QString supportedApplicationName() const override;
    bool functioning() const override;
    bool developerAgent() const override;
    bool scriptAgent() const override;
    void setUserEnabled(bool enabled) override;
    bool userEnabled() const override;
    void setActive(bool active) override;
    bool isActive() const override;
    bool wantsMousePointer() const override;
    QString iconSource() const override;
    QString inactiveIconSource() const override;
    bool hasOpenAction() const override;
    void doOpenAction() override;
    bool appliesTo(const QString& appName, const QString& windowTitle) const override;

    // Edits go through here; each one saves the model and rebuilds the live
    // scheme.
    ScriptModel& model() { return model_; }
    const IVavControlAgent& liveScheme() const { return *scheme_; }

    // Writes the model, applying only to the given application pattern and
    // window pattern, as "<connector name>.vav" in the export directory, then
    // offers to install it. A name that cannot be a plain file name is
    // refused. Changes neither the model nor the live scheme.
    void exportConnector(const std::string& applicationPattern, const std::string& windowName,
                         const std::string& connectorName);
    QString pendingExportedScriptId() const { return pendingExportedScriptId_; }
    QString exportDirectory() const;

    Q_INVOKABLE void showKeyboardMapperWindow();

public Q_SLOTS:
    void onControlSchemeInstalledChanged(QString scriptId, bool loaded);
    void onControlSchemeReloaded(QString previousScriptId, QString newScriptId);

Q_SIGNALS:
    void exportedControlSchemeInstalled();

private:
    void onScriptModelChanged();
    void replaceScheme(bool defaultUserEnabled);
    void onExportedSchemeArrived(const QString& scriptId);

    KeyboardMapperCollaborators collaborators_;
    VezUrezoraUsageReporter* usageReporter_;
    Services services_;
    // The stored text that did not read, kept once before the first save
    // replaces it.
    std::string unreadableStoredText_;
    ScriptModel model_;
    std::unique_ptr<IVavControlAgent> scheme_;
    QPointer<QmlViewTypeWidget> window_;
    QString pendingExportedScriptId_;
};

// The identifier of an exported connector: the mapper's own, ".", and the
// name with everything but ASCII letters, digits and "." removed.
QString exportedConnectorId(const std::string& connectorName);
// Whether a name can be used as it stands for the exported file: not empty
// or blank, not "." or "..", none of / \ : * ? " < > | and no control
// character below 0x20 (which some systems forbid in file names, and the
// first two of which would leave the folder).
bool isExportableConnectorName(const QString& connectorName);
