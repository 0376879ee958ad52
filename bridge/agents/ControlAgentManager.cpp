#include "bridge/agents/ControlAgentManager.h"

#include "bridge/BridgeLog.h"
#include "bridge/agents/AbstractControlAgentModel.h"
#include "bridge/agents/AppSensitiveControlAgents.h"
#include "bridge/agents/ConnectorFile.h"
#include "bridge/agents/ConnectorModel.h"
#include "bridge/agents/EmbeddedAgentModel.h"
#include "bridge/agents/IConnectorAgent.h"
#include "bridge/agents/IConnectorLoader.h"
#include "bridge/agents/IConnectorPrompts.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/platform/QForegroundWindowInfo.h"
#include "bridge/services/DataLocations.h"
#include "bridge/services/IScriptUsageReporter.h"
#include "bridge/services/ITrayNotifier.h"
#include "bridge/services/IAgentPreferences.h"
#include "bridge/services/SettingsGroup.h"
#include "bridge/services/UniqueNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <stdexcept>

namespace {

const char kLoadedCustomSchemes[] = "loadedCustomSchemes";
const char kFirstTimeAppList[] = "firstTimeAppList";

void writeInstalledPaths(const QStringList& paths)
{
    QSettings().setValue(QLatin1String(kLoadedCustomSchemes), paths);
}

void forgetInstalledPath(const QString& path)
{
    QStringList paths = ControlAgentManager::installedConnectorPaths();
    if (paths.removeAll(path) > 0)
        writeInstalledPaths(paths);
}

bool liesIn(const QString& directory, const QString& path)
{
    return QFileInfo(path).absoluteDir().absolutePath() == QDir(directory).absolutePath();
}

bool liesInScriptsDirectory(const QString& path)
{
    return liesIn(userScriptsDirectory(), path);
}

const QString kLoadError = QStringLiteral("Error loading connector");
const QString kInstallError = QStringLiteral("Error installing connector");

} // namespace

ControlAgentManager::ControlAgentManager(const Services& services, std::vector<IVavControlAgent*> builtInAgents,
                                         QObject* parent)
    : QObject(parent)
    , services_(services)
    , distributor_(services.distributor ? services.distributor : &VavEventDistributor::instance())
{
    if (!services_.loader || !services_.prompts)
        throw std::invalid_argument("ControlAgentManager needs a connector loader and prompts");

    windowInfo_ = std::make_unique<QForegroundWindowInfo>(services_.foregroundProbe, services_.foregroundPollMs);
    embeddedAgents_ = std::make_unique<EmbeddedAgentModel>(std::move(builtInAgents));
    connectors_ = std::make_unique<ConnectorModel>();
    chooser_ = std::make_unique<AppSensitiveControlAgents>(windowInfo_.get(), services_.overlay,
                                                           services_.overlayPointerController,
                                                           services_.mousePointerController, embeddedAgents_.get(),
                                                           connectors_.get());

    // Inert until the distributor hands over the armband's events: a
    // requester of higher priority may own them already.
    chooser_->setActive(false);

    // Before anything can be activated, so no first notice goes unheard.
    connect(chooser_.get(), &AppSensitiveControlAgents::firstTimeNoticeRequested, this,
            &ControlAgentManager::showFirstTimeNotice);

    if (!services_.loadInstalledLater)
        loadInstalledConnectors();

    if (services_.appContextDetector) {
        connect(windowInfo_.get(), SIGNAL(changed(QString, QString)), services_.appContextDetector,
                SLOT(foregroundWindowChanged(QString, QString)));
    }
    connect(windowInfo_.get(), &QForegroundWindowInfo::changed, chooser_.get(),
            &AppSensitiveControlAgents::foregroundWindowChanged);
    connect(connectors_.get(), &ConnectorModel::orderChanged, this,
            [this] { writeInstalledPaths(connectors_->filePaths()); });
    connect(embeddedAgents_.get(), &EmbeddedAgentModel::agentActiveChanged, this,
            &ControlAgentManager::embeddedAgentActiveChanged);

    distributor_->addRequester(this);
}

void ControlAgentManager::loadInstalledConnectors()
{
    // Installed connectors come back where they are, in the stored order.
    for (const QString& path : installedConnectorPaths()) {
        loadConnector(
            path,
            [this](std::unique_ptr<IConnectorAgent> agent, const QByteArray&) {
                connectors_->addAgent(std::move(agent), -1);
                return LoadResult::Loaded;
            },
            -1, true);
    }
}

ControlAgentManager::~ControlAgentManager()
{
    distributor_->removeRequester(this);
    // Members go in reverse order: chooser, connectors with their agents,
    // built-in model, window info.
    chooser_.reset();
    connectors_.reset();
    embeddedAgents_.reset();
    windowInfo_.reset();
}

void ControlAgentManager::activate()
{
    chooser_->setActive(true);
}

void ControlAgentManager::deactivate()
{
    chooser_->setActive(false);
}

IVavControlAgent* ControlAgentManager::activeAgent()
{
    return chooser_->candidate();
}

QStringList ControlAgentManager::installedConnectorPaths()
{
    return QSettings().value(QLatin1String(kLoadedCustomSchemes)).toStringList();
}

bool ControlAgentManager::developerMode() const
{
    return services_.preferences && services_.preferences->developerMode();
}

bool ControlAgentManager::mayRunFrom(const QString& path) const
{
    return developerMode() || liesInScriptsDirectory(path) || liesIn(builtInScriptsDirectory(), path);
}

ControlAgentManager::LoadResult ControlAgentManager::loadConnector(const QString& path, const OnNew& onNew,
                                                                    int reloadRow, bool listed)
{
    QByteArray bytes;
    QString reason;
    std::unique_ptr<IConnectorAgent> agent;
    if (listed) {
        // A listed connector runs unasked: only from where it may run, and
        // only when nobody else can have changed it since it was listed. One
        // that is refused stays listed, so that it is back once that is
        // mended, and its row says why.
        QString problem;
        if (!mayRunFrom(path)) {
            problem = QStringLiteral("Not loaded: it lies outside the connectors folder, and developer mode is off.");
        } else {
            switch (readListedConnectorFile(path, bytes, reason)) {
            case ListedConnectorRead::Read:
                agent = services_.loader->loadConnector(bytes, path);
                break;
            case ListedConnectorRead::NotTheUsersOwn:
                problem = QStringLiteral("Not loaded: ") + reason + QStringLiteral(".");
                break;
            case ListedConnectorRead::Unreadable:
                break;
            }
        }
        if (!problem.isEmpty()) {
            qCWarning(vezBridge) << "Connector" << path << ":" << problem;
            agent = services_.loader->unloadedConnector(path, problem);
        }
    } else if (readConnectorFile(path, bytes, reason)) {
        agent = services_.loader->loadConnector(bytes, path);
    }
    if (!agent) {
        services_.prompts->showCriticalError(
            kLoadError, reason.isEmpty() ? QStringLiteral("The file %1 could not be read.").arg(path)
                                         : QStringLiteral("The file %1 could not be read: %2.").arg(path, reason));
        forgetInstalledPath(path);
        return LoadResult::Unreadable;
    }
    connect(agent.get(), &IVavControlAgent::activeChanged, this, &ControlAgentManager::onControlSchemeActiveChanged);

    for (int row = 0; row < connectors_->count(); ++row) {
        const IConnectorAgent& listed = *connectors_->agentAt(row);
        const bool samePath = agent->filePath() == listed.filePath();
        if (agent->functioning() && listed.functioning()) {
            if (agent->identifier() != listed.identifier())
                continue;
            if (samePath) {
                replaceRow(std::move(agent), row);
                return LoadResult::Loaded;
            }
            const QString question = listed.name() + QStringLiteral(" is already loaded. Would you like to replace it with ") +
                                     agent->name() + QStringLiteral("?");
            if (!services_.prompts->askQuestion(question, QStringLiteral("Replace")))
                return LoadResult::Declined; // the new agent is discarded here
            // The agent that was asked about is the one installed: reading the
            // file a second time would leave this one behind, running.
            return replaceConnector(std::move(agent), bytes, path, row);
        }
        if (!samePath)
            continue;
        if (!agent->functioning()) {
            replaceRow(std::move(agent), row);
            return LoadResult::Loaded;
        }
        return replaceConnector(std::move(agent), bytes, path, row);
    }

    if (onNew) {
        return onNew(std::move(agent), bytes);
    } else if (reloadRow >= 0 && reloadRow < connectors_->count()) {
        // A reloaded file that now declares another identifier: it still
        // takes its own row.
        replaceRow(std::move(agent), reloadRow);
    }
    return LoadResult::Loaded;
}

void ControlAgentManager::replaceRow(std::unique_ptr<IConnectorAgent> agent, int row)
{
    const QString previousId = connectors_->identifierAt(row);
    const QString newId = agent->identifier();
    connectors_->replaceAt(std::move(agent), row);
    Q_EMIT controlSchemeReloaded(previousId, newId);
}

QString ControlAgentManager::copyIntoScriptsDirectory(const QByteArray& bytes, const QString& sourcePath,
                                                     QString& error)
{
    const QString directory = userScriptsDirectory();
    QString reason;
    if (!makeUserFolder(directory, &reason)) {
        qCWarning(vezBridge) << "Cannot create scripts directory:" << reason;
        error = QStringLiteral("The connectors folder %1 could not be created.").arg(directory);
        return QString();
    }
    // Unique against the listed connectors and against what lies on disk, so
    // a copy never lands on a file that is still someone's.
    // Rows working from files elsewhere do not take names here.
    QStringList taken;
    for (int row = 0; row < connectors_->count(); ++row) {
        if (liesInScriptsDirectory(connectors_->filePathAt(row)))
            taken << QFileInfo(connectors_->filePathAt(row)).fileName();
    }
    taken << QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    const QString destination = directory + makeUniqueSuffixedName(taken, QFileInfo(sourcePath).fileName());
    // The bytes that were loaded (and asked about): the source may have
    // changed since. Private to the user, whatever the source's mode.
    if (!writeConnectorFile(destination, bytes, reason)) {
        qCWarning(vezBridge) << "Cannot copy" << sourcePath << "to" << destination << ":" << reason;
        error = QStringLiteral("The file %1 could not be copied to %2: %3").arg(sourcePath, destination, reason);
        return QString();
    }
    return destination;
}

QString ControlAgentManager::prepareDestination(IConnectorAgent& agent, const QByteArray& bytes,
                                                const QString& sourcePath)
{
    // In developer mode the user chose the file where it lies.
    if (developerMode()) {
        if (agent.functioning())
            agent.setDeveloperAgent(true);
        return sourcePath;
    }
    if (liesInScriptsDirectory(sourcePath))
        return sourcePath;
    // A broken connector too: left at its source, it would run whatever that
    // file holds at the next start.
    QString error;
    const QString destination = copyIntoScriptsDirectory(bytes, sourcePath, error);
    if (destination.isEmpty())
        services_.prompts->showCriticalError(kInstallError, error);
    return destination;
}

int ControlAgentManager::rowOfPath(const QString& path, int except) const
{
    for (int row = 0; row < connectors_->count(); ++row) {
        if (row != except && connectors_->filePathAt(row) == path)
            return row;
    }
    return -1;
}

ControlAgentManager::LoadResult ControlAgentManager::installAgent(std::unique_ptr<IConnectorAgent> agent,
                                                                  const QByteArray& bytes, const QString& sourcePath,
                                                                  int row)
{
    const QString destination = prepareDestination(*agent, bytes, sourcePath);
    if (destination.isEmpty())
        return LoadResult::Declined; // refused, and said why
    agent->setFilePath(destination);

    // A file that a listed connector already works from, now declaring
    // another identifier: it takes that connector's row, so two rows never
    // share a file.
    const int own = rowOfPath(destination);
    if (own >= 0) {
        replaceRow(std::move(agent), own);
        return LoadResult::Loaded;
    }

    QStringList paths = installedConnectorPaths();
    if (!paths.contains(destination)) {
        if (row >= 0)
            paths.insert(std::min(row, static_cast<int>(paths.size())), destination);
        else
            paths.append(destination);
        writeInstalledPaths(paths);
    }
    onControlSchemeInstalledChanged(agent->identifier(), true);
    connectors_->addAgent(std::move(agent), row);
    return LoadResult::Loaded;
}

ControlAgentManager::LoadResult ControlAgentManager::replaceConnector(std::unique_ptr<IConnectorAgent> agent,
                                                                      const QByteArray& bytes,
                                                                      const QString& sourcePath, int row)
{
    const QString destination = prepareDestination(*agent, bytes, sourcePath);
    if (destination.isEmpty())
        return LoadResult::Declined; // the old connector and its file stay
    agent->setFilePath(destination);

    // In developer mode the copy that was installed stays in the scripts
    // folder: the new one is used from where it lies, which may change or
    // go at any time.
    const bool keepOldFile = developerMode();
    const int own = rowOfPath(destination, row);
    if (own >= 0) {
        // The new agent comes from a file another row works from (a reload,
        // or a re-install of an installed file): it takes that row, and the
        // connector it replaces goes.
        replaceRow(std::move(agent), own);
        removeConnector(row, keepOldFile);
        return LoadResult::Loaded;
    }
    // A broken connector's own file, now working: it stays for the new agent.
    removeConnector(row, keepOldFile || connectors_->filePathAt(row) == destination);
    return installAgent(std::move(agent), bytes, destination, row);
}

void ControlAgentManager::removeConnector(int index, bool keepFile)
{
    const IConnectorAgent* agent = connectors_->agentAt(index);
    if (!agent)
        return;
    const QString path = agent->filePath();
    const QString identifier = agent->identifier();
    // A file another row still works from stays, and stays listed.
    const bool shared = !path.isEmpty() && rowOfPath(path, index) >= 0;
    if (!path.isEmpty() && !shared)
        forgetInstalledPath(path);
    if (!keepFile && !shared && !agent->developerAgent() && !path.isEmpty() && liesInScriptsDirectory(path)) {
        QFile file(path);
        if (file.exists() && !file.remove())
            qCWarning(vezBridge) << "Cannot delete" << path << ":" << file.errorString();
    }
    connectors_->removeAt(index);
    // An empty identifier would name the whole settings group.
    if (!identifier.isEmpty())
        services_.loader->removeConnectorSettings(identifier);
    onControlSchemeInstalledChanged(identifier, false);
}

void ControlAgentManager::unloadCustomScheme(int index, bool forced)
{
    if (!connectors_->agentAt(index))
        return;
    if (!forced) {
        const QString question =
            QStringLiteral("Are you sure you want to remove ") + connectors_->nameAt(index) + QStringLiteral("?");
        if (!services_.prompts->askQuestion(question, QStringLiteral("Remove")))
            return;
    }
    removeConnector(index);
}

void ControlAgentManager::removeAllScriptConnectors()
{
    // From the end, so removing a row never skips its neighbour.
    for (int row = connectors_->count() - 1; row >= 0; --row) {
        if (connectors_->scriptAgentAt(row))
            removeConnector(row);
    }
}

void ControlAgentManager::reloadCustomScheme(int index)
{
    const QString path = connectors_->filePathAt(index);
    if (path.isEmpty())
        return;
    // Only a file that can no longer be read takes the connector with it; a
    // declined question leaves everything as it was.
    if (loadConnector(path, OnNew(), index, true) == LoadResult::Unreadable)
        unloadCustomScheme(index, true);
}

void ControlAgentManager::reloadConnectors()
{
    // A reload may remove its row or replace another, so each file is found
    // again by its path rather than by a row counted beforehand.
    QStringList paths = connectors_->filePaths();
    paths.removeDuplicates();
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const int row = rowOfPath(path);
        if (row >= 0)
            reloadCustomScheme(row);
    }
}

ControlAgentManager::LoadResult ControlAgentManager::installConnector(const QString& path, int row)
{
    return loadConnector(path, [this, path, row](std::unique_ptr<IConnectorAgent> agent, const QByteArray& bytes) {
        return installAgent(std::move(agent), bytes, path, row);
    });
}

void ControlAgentManager::installSchemeFromFileDialog()
{
    const QString path = services_.prompts->chooseFile(QStringLiteral("Add Connector"), QString(),
                                                       QStringLiteral("Connectors (*.lua *.vav)"));
    if (!path.isEmpty())
        installConnector(path, -1);
}

void ControlAgentManager::promptInstallConnector(const QString& path)
{
    const QString question = QStringLiteral("Would you like to install the connector \"") +
                             QFileInfo(path).fileName() + QStringLiteral("\"?");
    if (services_.prompts->askQuestion(question, QStringLiteral("Install")))
        installConnector(path, 0);
}

void ControlAgentManager::loadScriptsDirectory()
{
    loadScriptsDirectory(builtInScriptsDirectory());
}

void ControlAgentManager::loadScriptsDirectory(const QString& directory)
{
    const QDir dir(directory);
    for (const QString& name : dir.entryList({QStringLiteral("*.vav")}, QDir::Files, QDir::Name))
        installConnector(dir.filePath(name), -1);
}

void ControlAgentManager::developerModeChanged()
{
    if (developerMode())
        return;
    // Connectors run only from the scripts folder now: each that developer
    // mode used from elsewhere is copied there, or it would be refused at
    // the next start.
    QStringList paths;
    for (int row = 0; row < connectors_->count(); ++row) {
        const QString path = connectors_->filePathAt(row);
        if (!path.isEmpty() && !liesInScriptsDirectory(path) && !paths.contains(path))
            paths << path;
    }
    for (const QString& path : paths) {
        const int row = rowOfPath(path);
        if (row >= 0)
            moveIntoScriptsFolder(row);
    }
}

void ControlAgentManager::moveIntoScriptsFolder(int row)
{
    const QString source = connectors_->filePathAt(row);
    // As an install: the file read once, and the bytes read are the ones
    // loaded and copied.
    QByteArray bytes;
    QString reason;
    QString problem;
    if (!readConnectorFile(source, bytes, reason)) {
        problem = reason.isEmpty() ? QStringLiteral("Not loaded: the file could not be read.")
                                   : QStringLiteral("Not loaded: the file could not be read: %1.").arg(reason);
    } else {
        QString error;
        const QString destination = copyIntoScriptsDirectory(bytes, source, error);
        if (!destination.isEmpty()) {
            std::unique_ptr<IConnectorAgent> agent = services_.loader->loadConnector(bytes, destination);
            // A copy of ours: removing it deletes it.
            agent->setDeveloperAgent(false);
            connect(agent.get(), &IVavControlAgent::activeChanged, this,
                    &ControlAgentManager::onControlSchemeActiveChanged);
            QStringList paths = installedConnectorPaths();
            std::replace(paths.begin(), paths.end(), source, destination);
            writeInstalledPaths(paths);
            replaceRow(std::move(agent), row);
            return;
        }
        problem = QStringLiteral("Not loaded: ") + error;
    }
    // It stays listed where it is, so nothing is lost: it loads again once
    // developer mode is back on, or it can be installed again.
    qCWarning(vezBridge) << "Connector" << source << ":" << problem;
    replaceRow(services_.loader->unloadedConnector(source, problem), row);
}

void ControlAgentManager::showFirstTimeNotice(const QString& name, const QString& url)
{
    if ((services_.preferences && !services_.preferences->allowFirstTimeAppHints()) || name.isEmpty())
        return;
    QSettings settings;
    withSettingsGroup(settings, QLatin1String(kFirstTimeAppList), [&] {
        if (settings.value(name).toBool())
            return;
        if (services_.tray) {
            services_.tray->showNotification(0, QStringLiteral("Vav Supports ") + name,
                                             QStringLiteral("Click here for help using ") + name +
                                                 QStringLiteral(" with Vav."),
                                             QStringLiteral("Show"), url);
        }
        settings.setValue(name, true);
    });
}

void ControlAgentManager::resetFirstTimeAppList()
{
    QSettings settings;
    withSettingsGroup(settings, QLatin1String(kFirstTimeAppList), [&] { settings.remove(QString()); });
}

void ControlAgentManager::showControlSchemesWindow()
{
    if (services_.showControlSchemesWindow)
        services_.showControlSchemesWindow();
}

void ControlAgentManager::onControlSchemeActiveChanged(QString scriptId, bool active)
{
    if (services_.usageReporter)
        services_.usageReporter->reportScriptActiveChanged(scriptId, active);
    Q_EMIT controlSchemeActiveChanged();
}

void ControlAgentManager::onControlSchemeInstalledChanged(QString scriptId, bool loaded)
{
    if (services_.usageReporter)
        services_.usageReporter->reportScriptLoadedChanged(scriptId, loaded);
    Q_EMIT controlSchemeInstalledChanged(scriptId, loaded);
}
