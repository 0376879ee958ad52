/*
 * Presents the user's key mapping as one control agent and exports it as a connector file. The
 * live behaviour sits in scheme_, which is built from model_ and replaced whenever the model
 * changes, so questions about state are forwarded to whichever scheme is current. An export writes
 * a changed copy of the model and remembers its script id; when a script with that id is loaded,
 * the live mapping is switched off in its favour.
 */
#include "apps/mapper/KeyboardMapperApp.h"

#include "bridge/services/DataLocations.h"
#include "bridge/services/SettingsGroup.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "scripting/LuaSerializer.h"
#include "scripting/ScriptModelJson.h"
#include "apps/mapper/IConnectorInstallOffer.h"
#include "apps/mapper/IMapperMessages.h"
#include "services/QmlViewTypeWidget.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSettings>

#include <sys/stat.h>

namespace {

Q_LOGGING_CATEGORY(vezMapper, "vez.scripting.mapper")

const char kCouldNotCreateDirectory[] = "Error exporting connector. Could not create directory.";
const char kCouldNotOpenFile[] = "Error exporting connector. Could not open file.";
const char kCouldNotWriteFile[] = "Error exporting connector. Could not write file.";

void saveSetting(const char* key, const std::string& value)
{
    QSettings settings;
    withSettingsGroup(settings, QLatin1String(kKeyboardMapperSettingsGroup),
                      [&] { settings.setValue(QLatin1String(key), QString::fromStdString(value)); });
}

} // namespace

// Keeps only ASCII letters, digits and dots, so "My App-2" ends the id as ".MyApp2". Bytes of
// other characters are dropped, and names that differ only in dropped characters, such as "a b"
// and "ab", share an id.
QString exportedConnectorId(const std::string& connectorName)
{
    std::string id = std::string(kKeyboardMapperScriptId) + "." + connectorName;
    std::string kept;
    for (char c : id) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.')
            kept += c;
    }
    return QString::fromStdString(kept);
}

// The name becomes a file name as it stands, so path separators, which would lead into another
// folder, are refused along with control characters and blank names.
bool isExportableConnectorName(const QString& connectorName)
{
    if (connectorName.trimmed().isEmpty() || connectorName == QLatin1String(".")
        || connectorName == QLatin1String(".."))
        return false;
    for (QChar c : connectorName) {
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            return false;
    }
    return true;
}

// Loading the model may fill unreadableStoredText_ through the pointer, so that member has to be
// constructed before model_.
KeyboardMapperApp::KeyboardMapperApp(const KeyboardMapperCollaborators& collaborators,
                                     VezUrezoraUsageReporter* usageReporter, Services services)
    : collaborators_(collaborators)
    , usageReporter_(usageReporter)
    , services_(std::move(services))
    , model_(loadInitialScriptModel(&unreadableStoredText_))
{
    replaceScheme(false);
    // Set last, so that loading and the first build do not count as a change and write the
    // settings.
    model_.setChangedCallback([this] { onScriptModelChanged(); });
}

KeyboardMapperApp::~KeyboardMapperApp()
{
    // Unhooked first, so that no model change can call back into an object being torn down.
    model_.setChangedCallback(nullptr);
    if (window_)
        delete window_.data();
}

// The signal is connected after the build and before the old scheme is replaced, so listeners hear
// from the new scheme as soon as it is in use, but not while it is built.
void KeyboardMapperApp::replaceScheme(bool defaultUserEnabled)
{
    std::unique_ptr<IVavControlAgent> scheme =
        buildKeyboardMapperControlScheme(model_, collaborators_, defaultUserEnabled);
    connect(scheme.get(), &IVavControlAgent::userEnabledChanged, this,
            [this](QString identifier, bool enabled) { Q_EMIT userEnabledChanged(identifier, enabled); });
    scheme_ = std::move(scheme);
}

QString KeyboardMapperApp::name() const { return scheme_->name(); }
QString KeyboardMapperApp::identifier() const { return scheme_->identifier(); }
QString KeyboardMapperApp::filePath() const { return QString(); }
QString KeyboardMapperApp::detailsUrl() const { return scheme_->detailsUrl(); }
QString KeyboardMapperApp::supportedApplicationName() const { return scheme_->supportedApplicationName(); }
bool KeyboardMapperApp::functioning() const { return scheme_->functioning(); }
bool KeyboardMapperApp::developerAgent() const { return false; }
bool KeyboardMapperApp::scriptAgent() const { return false; }
void KeyboardMapperApp::setUserEnabled(bool enabled) { scheme_->setUserEnabled(enabled); }
bool KeyboardMapperApp::userEnabled() const { return scheme_->userEnabled(); }
bool KeyboardMapperApp::isActive() const { return scheme_->isActive(); }
bool KeyboardMapperApp::wantsMousePointer() const { return scheme_->wantsMousePointer(); }
QString KeyboardMapperApp::iconSource() const { return QStringLiteral("assets/icons/agents/keys-active.png"); }
QString KeyboardMapperApp::inactiveIconSource() const
{
    return QStringLiteral("assets/icons/agents/keys-inactive.png");
}
bool KeyboardMapperApp::hasOpenAction() const { return true; }
void KeyboardMapperApp::doOpenAction() { showKeyboardMapperWindow(); }
bool KeyboardMapperApp::appliesTo(const QString& appName, const QString& windowTitle) const
{
    return scheme_->appliesTo(appName, windowTitle);
}

void KeyboardMapperApp::setActive(bool active)
{
    // Repeated calls with the same state emit and report nothing.
    if (isActive() == active)
        return;
    scheme_->setActive(active);
    Q_EMIT activeChanged(identifier(), active);
    if (usageReporter_)
        usageReporter_->reportEmbeddedAgentActiveChanged(identifier().toStdString(), active);
}

void KeyboardMapperApp::onScriptModelChanged()
{
    if (!unreadableStoredText_.empty()) {
        // The stored text did not read in full; keep it before it is
        // replaced, so what was not read can still be recovered.
        saveSetting(kKeyboardMapperModelBackupKey, unreadableStoredText_);
        // Emptied so that the backup is written once, at the first change, and later changes leave
        // it alone.
        unreadableStoredText_.clear();
    }
    saveSetting(kKeyboardMapperModelKey, scriptModelToJson(model_));

    // Read from the old scheme, since the replacement starts inactive and takes its enabled state
    // from the argument.
    const bool wasActive = isActive();
    const bool wasUserEnabled = userEnabled();
    // Goes to the scheme directly rather than through setActive() of this class, so a rebuild
    // sends no activeChanged and no usage report.
    scheme_->setActive(false);
    replaceScheme(wasUserEnabled);
    if (wasActive)
        scheme_->setActive(true);
}

QString KeyboardMapperApp::exportDirectory() const
{
    return services_.exportDirectory.isEmpty() ? keyboardMapperDirectory() : services_.exportDirectory;
}

// Each failure ends the export early with a message, and the pending id is set only after the file
// is complete. The live model is not altered.
void KeyboardMapperApp::exportConnector(const std::string& applicationPattern, const std::string& windowName,
                                        const std::string& connectorName)
{
    ScriptModel copy = model_;
    // The copy would otherwise carry the callback, and each edit below would save the settings and
    // rebuild the live scheme.
    copy.setChangedCallback(nullptr);
    // The live model's filters are replaced by the single application and window asked for.
    copy.clearApplicationFilters();
    copy.addApplicationFilter({applicationPattern, windowName});
    const QString id = exportedConnectorId(connectorName);
    copy.setScriptId(id.toStdString());
    copy.setTitle(connectorName);

    auto fail = [this](const char* text) {
        qCWarning(vezMapper) << text;
        if (services_.messages)
            services_.messages->showExportError(QString::fromLatin1(text));
    };

    const QString directory = exportDirectory();
    QString reason;
    if (!makeUserFolder(directory, &reason)) {
        qCWarning(vezMapper) << reason;
        fail(kCouldNotCreateDirectory);
        return;
    }
    const QString name = QString::fromStdString(connectorName);
    // A name that cannot be a file name gets the same message as a file that will not open.
    if (!isExportableConnectorName(name)) {
        fail(kCouldNotOpenFile);
        return;
    }
    const QString path = QDir(directory).filePath(name + QStringLiteral(".vav"));

    // Written beside the target and renamed over it once complete, so a
    // failed write leaves any earlier export as it was and no reader ever
    // sees half a file.
    // Unbuffered, so that a short write (a full disk, a file size limit)
    // shows in what write() returns: a buffered one is flushed by commit(),
    // which does not notice it.
    QSaveFile file(path);
    // A connector is the user's alone, whatever the umask (in developer
    // mode it is used where it lies, and refused at a start when others may
    // write to it).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered) ||
        ::fchmod(file.handle(), 0600) != 0) {
        fail(kCouldNotOpenFile);
        return;
    }
    const std::string text = scriptModelToLua(copy);
    const qint64 size = static_cast<qint64>(text.size());
    // Checked in this order: all bytes accepted, the rename done, and the finished file as long as
    // the text. The size counts bytes, not characters.
    if (file.write(text.data(), size) != size || !file.commit() || QFileInfo(path).size() != size) {
        qCWarning(vezMapper) << "writing" << path << "failed: not all of its" << size << "bytes were written";
        file.cancelWriting();
        fail(kCouldNotWriteFile);
        return;
    }

    // Set before the offer is made, so the id is known whenever the connector arrives. A newer
    // export replaces it, and only the latest one is waited for.
    pendingExportedScriptId_ = id;
    if (services_.installOffer)
        services_.installOffer->offerInstall(path);
    if (usageReporter_)
        usageReporter_->reportKeyboardMapperExport(scriptModelToJson(copy));
}

void KeyboardMapperApp::onExportedSchemeArrived(const QString& scriptId)
{
    if (pendingExportedScriptId_.isEmpty() || scriptId != pendingExportedScriptId_)
        return;
    // The installed connector takes over from the live mapper.
    setUserEnabled(false);
    // Cleared before the signal, so a listener that exports again keeps its new pending id, and
    // later reloads of this script do not switch the mapper off again.
    pendingExportedScriptId_.clear();
    Q_EMIT exportedControlSchemeInstalled();
}

// A first installation arrives here and a replaced script through onControlSchemeReloaded;
// unloading is ignored.
void KeyboardMapperApp::onControlSchemeInstalledChanged(QString scriptId, bool loaded)
{
    if (loaded)
        onExportedSchemeArrived(scriptId);
}

void KeyboardMapperApp::onControlSchemeReloaded(QString, QString newScriptId)
{
    onExportedSchemeArrived(newScriptId);
}

void KeyboardMapperApp::showKeyboardMapperWindow()
{
    if (!window_) {
        if (!services_.windowFactory) {
            qCWarning(vezMapper) << "no keyboard mapper window available";
            return;
        }
        window_ = services_.windowFactory(*this);
        if (!window_)
            return;
        // A closed window is destroyed, and showing it after that builds a new one through the
        // factory.
        connect(window_.data(), &QmlViewTypeWidget::windowClosed, window_.data(), &QObject::deleteLater);
    }
    // Clears only the minimized bit, so a window that was maximized comes back maximized.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->show();
    window_->activateWindow();
}
