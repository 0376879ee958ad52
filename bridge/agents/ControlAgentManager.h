#pragma once

#include "bridge/agents/IActiveAgentProvider.h"
#include "bridge/control/VavEventRequester.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class AppSensitiveControlAgents;
class ConnectorModel;
class EmbeddedAgentModel;
class IAgentPreferences;
class IConnectorAgent;
class IConnectorLoader;
class IConnectorPrompts;
class IForegroundProbe;
class IPointerController;
class IScriptUsageReporter;
class ISystemOverlay;
class ITrayNotifier;
class IVavControlAgent;
class QForegroundWindowInfo;
class VavEventDistributor;

// Owns what decides which control agent acts on the armband: the foreground
// window watcher, the built-in and connector models and the chooser. Takes
// part in event arbitration with priority 1, so agents act only while nothing
// of higher priority owns the armband's events.
//
// It also manages the installed connectors: installing (with questions),
// replacing, reloading and removing them, the list of installed files in the
// settings ("loadedCustomSchemes", in the user's order) and the copies in the
// user's scripts directory. Files are copied and deleted on the spot: they are
// small, and an install that follows a removal of the same name must find the
// old copy gone. Only copies inside the scripts directory are ever deleted.
//
// A connector runs only from the user's scripts directory or the built-in
// one, or, in developer mode, from where the user chose it: every other file
// installed, working or not, is copied into the scripts directory first (the
// bytes that were loaded and asked about, never the file read again), or
// refused with a message. Anything but a regular file of at most 1 MiB is
// refused. A listed connector is not loaded, but stays listed with its row
// saying why, when it lies elsewhere outside developer mode or when someone
// else can have changed it (its file or folder is another user's, or open to
// writing by group or others).
//
// GUI thread only.
class ControlAgentManager : public QObject, public VavEventRequester, public IActiveAgentProvider {
    Q_OBJECT

public:
    struct Services {
        // Reset on every change of agent; may be null.
        ISystemOverlay* overlay = nullptr;
        IPointerController* overlayPointerController = nullptr;
        IPointerController* mousePointerController = nullptr;
        // Receives foregroundWindowChanged(QString,QString); may be null.
        QObject* appContextDetector = nullptr;
        // Required.
        IConnectorLoader* loader = nullptr;
        IConnectorPrompts* prompts = nullptr;
        // May be null.
        ITrayNotifier* tray = nullptr;
        IScriptUsageReporter* usageReporter = nullptr;
        // Null: developer mode off, first-time hints allowed.
        IAgentPreferences* preferences = nullptr;
        // Null: the X11 probe. The poll interval in milliseconds.
        IForegroundProbe* foregroundProbe = nullptr;
        int foregroundPollMs = 100;
        // Null: the process-wide distributor.
        VavEventDistributor* distributor = nullptr;
        // Shows the connector window, which the shell owns; unset: nothing
        // to show.
        std::function<void()> showControlSchemesWindow;
        // The installed connectors are loaded by loadInstalledConnectors(),
        // not by the constructor (whose caller may have to show the tray
        // icon first: a connector that cannot be read brings up a box).
        bool loadInstalledLater = false;
    };

    // How loading a connector file ended.
    enum class LoadResult { Loaded, Unreadable, Declined };

    ControlAgentManager(const Services& services, std::vector<IVavControlAgent*> builtInAgents,
                        QObject* parent = nullptr);
    // Leaves the distributor first, so the active agent stops while the
    // chooser and the models still exist.
    ~ControlAgentManager() override;

    int priority() const override { return 1; }
    void activate() override;
    void deactivate() override;
    // The agent that matches the foreground application, whether or not it
    // is active (the quick-launch menu shows it while it owns the events).
    IVavControlAgent* activeAgent() override;

    EmbeddedAgentModel& embeddedAgents() { return *embeddedAgents_; }
    ConnectorModel& connectors() { return *connectors_; }
    AppSensitiveControlAgents& chooser() { return *chooser_; }
    QForegroundWindowInfo& windowInfo() { return *windowInfo_; }

    // Loads the connectors of the installed list, in its order. Once, unless
    // the constructor did.
    void loadInstalledConnectors();

    // Developer mode went on or off. Off: every connector used from where it
    // lies is copied into the scripts folder as an install would copy it,
    // and from then on used from there; one that cannot be stays listed, not
    // loaded, and its row says why.
    void developerModeChanged();

    // Asks, then installs at the top of the list.
    void promptInstallConnector(const QString& path);
    Q_INVOKABLE void installSchemeFromFileDialog();
    // Installs every "*.vav" of the built-in scripts directory at the end.
    void loadScriptsDirectory();
    // Same, from another directory (tests, and the shell's own choice).
    void loadScriptsDirectory(const QString& directory);
    void removeAllScriptConnectors();
    Q_INVOKABLE void reloadCustomScheme(int index);
    // Reads every installed connector file again, as reloadCustomScheme does
    // for one: in the list's order, each file once.
    void reloadConnectors();
    Q_INVOKABLE void unloadCustomScheme(int index, bool forced);
    Q_INVOKABLE void unloadCustomScheme(int index) { unloadCustomScheme(index, false); }
    // Installs a file at `row` (-1: the end) without asking.
    LoadResult installConnector(const QString& path, int row);

    void showFirstTimeNotice(const QString& name, const QString& url);
    // Forgets every application whose first-time notice was shown, so each
    // shows again. Needs no manager: the preferences window calls it too.
    static void resetFirstTimeAppList();

    // The tray's "Application Manager" item and a freshly installed connector
    // bring the connector window up.
    Q_INVOKABLE void showControlSchemesWindow();

    static QStringList installedConnectorPaths();

Q_SIGNALS:
    void controlSchemeActiveChanged();
    void controlSchemeInstalledChanged(QString scriptId, bool loaded);
    void controlSchemeReloaded(QString previousScriptId, QString newScriptId);
    void embeddedAgentActiveChanged();

private Q_SLOTS:
    void onControlSchemeActiveChanged(QString scriptId, bool active);
    void onControlSchemeInstalledChanged(QString scriptId, bool loaded);

private:
    using OnNew = std::function<LoadResult(std::unique_ptr<IConnectorAgent>, const QByteArray&)>;

    // `reloadRow`: the row being reloaded, which takes the new agent when no
    // row matches it (there is no onNew then). `listed`: the path comes from
    // the installed list, so it must lie where connectors may run from.
    LoadResult loadConnector(const QString& path, const OnNew& onNew, int reloadRow = -1, bool listed = false);
    // Declined when its file could not be put in place (the error was shown).
    LoadResult installAgent(std::unique_ptr<IConnectorAgent> agent, const QByteArray& bytes,
                            const QString& sourcePath, int row);
    // `agent` takes the place of the connector at `row`. Its file is put in
    // place first; the old connector (and its copy) goes only once that
    // worked. Declined when the copy failed: the old connector stays.
    LoadResult replaceConnector(std::unique_ptr<IConnectorAgent> agent, const QByteArray& bytes,
                                const QString& sourcePath, int row);
    // Where a new agent from `sourcePath` is to live, writing `bytes` into the
    // scripts directory when it belongs there. Empty when that copy failed
    // (the error was shown).
    QString prepareDestination(IConnectorAgent& agent, const QByteArray& bytes, const QString& sourcePath);
    bool developerMode() const;
    // Whether a listed connector may run from `path`.
    bool mayRunFrom(const QString& path) const;
    void moveIntoScriptsFolder(int row);
    // The row whose connector works from `path`, other than `except`; -1 if none.
    int rowOfPath(const QString& path, int except = -1) const;
    // `keepFile`: its file stays even when it is a copy of ours.
    void removeConnector(int index, bool keepFile = false);
    void replaceRow(std::unique_ptr<IConnectorAgent> agent, int row);
    // The copy's path; empty when it failed, with the message for the user
    // in `error`.
    QString copyIntoScriptsDirectory(const QByteArray& bytes, const QString& sourcePath, QString& error);

    Services services_;
    VavEventDistributor* distributor_;
    std::unique_ptr<QForegroundWindowInfo> windowInfo_;
    std::unique_ptr<EmbeddedAgentModel> embeddedAgents_;
    std::unique_ptr<ConnectorModel> connectors_;
    std::unique_ptr<AppSensitiveControlAgents> chooser_;
};
