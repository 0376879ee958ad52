/*
 * Keeps two entries in QSettings: the version last checked and whether the sync warning is still
 * due. The version check upgrades old settings step by step and switches the warning off when no
 * usable version is stored. The warning reads that flag, so the check has to run first. The open
 * window is tracked by a QPointer and is deleted once it is hidden.
 */
#include "shell/NewSyncWarningPresenter.h"

#include "shell/NewSyncWarningWindow.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

namespace {

const char* const kApplicationVersionKey = "applicationVersion";
const char* const kShouldShowNewSyncWarningKey = "shouldShowNewSyncWarning";

// Strict: "+1", " 1" or "1e2" are not numbers here, as they are for toUInt.
bool parseDecimal(const QString& text, unsigned* value)
{
    // Nine digits, at most 999999999, fit an unsigned, so toUInt() cannot overflow.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    *value = text.toUInt();
    return true;
}

void call(const std::function<void()>& action)
{
    if (action)
        action();
}

} // namespace

StoredVersion StoredVersion::parse(const QString& text)
{
    // Empty parts are kept so that "1..2.3" gives four and is refused, rather than passing as
    // 1.2.3.
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    StoredVersion version;
    if (parts.size() != 3 || !parseDecimal(parts[0], &version.major) || !parseDecimal(parts[1], &version.minor)
        || !parseDecimal(parts[2], &version.patch))
        return {};
    return version;
}

NewSyncWarningPresenter::NewSyncWarningPresenter(std::function<void()> openGuide)
    : openGuide_(std::move(openGuide))
{
}

NewSyncWarningPresenter::~NewSyncWarningPresenter()
{
    closeWindow();
}

void NewSyncWarningPresenter::runStoredVersionCheck(const StoredVersionActions& actions)
{
    QSettings settings;
    const StoredVersion stored = StoredVersion::parse(settings.value(kApplicationVersionKey).toString());
    const StoredVersion current = StoredVersion::parse(QCoreApplication::applicationVersion());
    if (stored == current)
        return;

    // Only for a real 0.x version: a stored 0.6.3 keeps vavName but reloads the connectors, while
    // 0.4.0 loses vavName as well.
    if (!stored.isZero() && stored.major == 0) {
        if (stored.minor < 5)
            settings.remove(QStringLiteral("vavName"));
        if (stored.minor < 7)
            call(actions.reloadConnectors);
    }
    // Also taken for 0.0.0, which stands for a missing or unreadable version: the warning is
    // switched off and, as minor is 0, both actions run.
    if (stored.major == 0) {
        if (stored.isZero())
            settings.setValue(kShouldShowNewSyncWarningKey, false);
        if (stored.minor < 2)
            call(actions.switchOnStartAtLogin);
        if (stored.minor < 7)
            call(actions.loadScriptsDirectory);
    }
    // Written last, so that an upgrade cut short runs again at the next start.
    settings.setValue(kApplicationVersionKey, QCoreApplication::applicationVersion());
}

void NewSyncWarningPresenter::showNewSyncWarningOnce()
{
    QSettings settings;
    if (!settings.value(kShouldShowNewSyncWarningKey, true).toBool())
        return;
    settings.setValue(kShouldShowNewSyncWarningKey, false);
    if (window_)
        return;
    auto* window = new NewSyncWarningWindow(openGuide_);
    window_ = window;
    // Deletion is deferred, because the window is still emitting this signal when the lambda runs.
    QObject::connect(window, &QmlViewTypeWidget::visibleChanged, window, [window](bool visible) {
        if (!visible)
            window->deleteLater();
    });
    window->show();
    window->raise();
    window->activateWindow();
}

NewSyncWarningWindow* NewSyncWarningPresenter::window() const
{
    return window_.data();
}

void NewSyncWarningPresenter::closeWindow()
{
    // The QPointer is null when no window is left, and deleting null does nothing.
    delete window_.data();
}
