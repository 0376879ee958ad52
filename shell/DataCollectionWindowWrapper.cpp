/*
 * Keeps the collector QML's three texts in the settings store and passes its streaming and restart
 * calls on to the window. Saver and getter of a text must use the same key, or the saved text is
 * not found.
 */
#include "shell/DataCollectionWindowWrapper.h"

#include "bridge/services/SettingsGroup.h"
#include "shell/DataCollectionWindow.h"

#include <QSettings>

namespace {

const QString kGroup = QStringLiteral("DataCollectionWindow");

void saveText(const QString& key, const QString& value)
{
    QSettings settings;
    // The key is taken inside the group, so "FieldModeLocation" is stored as
    // "DataCollectionWindow/FieldModeLocation".
    withSettingsGroup(settings, kGroup, [&] { settings.setValue(key, value); });
}

QString cachedText(const QString& key)
{
    QSettings settings;
    // A text saved as empty reads the same as one never saved.
    return withSettingsGroup(settings, kGroup, [&] { return settings.value(key, QString()).toString(); });
}

} // namespace

// Runs while the window's own members are still being initialised, so the pointer may only be
// stored here, not used to call the window.
DataCollectionWindowWrapper::DataCollectionWindowWrapper(DataCollectionWindow* window)
    : QmlViewTypeWrapper(window)
    , window_(window)
{
}

void DataCollectionWindowWrapper::saveFieldModeRecorderName(QString name)
{
    saveText(QStringLiteral("FieldModeRecorderName"), name);
}

QString DataCollectionWindowWrapper::getCachedFieldModeRecorderName()
{
    return cachedText(QStringLiteral("FieldModeRecorderName"));
}

void DataCollectionWindowWrapper::saveFieldModeLocation(QString location)
{
    saveText(QStringLiteral("FieldModeLocation"), location);
}

QString DataCollectionWindowWrapper::getCachedFieldModeLocation()
{
    return cachedText(QStringLiteral("FieldModeLocation"));
}

void DataCollectionWindowWrapper::saveFieldModeProtocolVersion(QString version)
{
    saveText(QStringLiteral("FieldModeProtocolVersion"), version);
}

QString DataCollectionWindowWrapper::getCachedFieldModeProtocolVersion()
{
    return cachedText(QStringLiteral("FieldModeProtocolVersion"));
}

void DataCollectionWindowWrapper::setShouldStreamData(bool stream)
{
    // The window has the armband's modes applied again before this returns.
    window_->setShouldStreamData(stream);
}

void DataCollectionWindowWrapper::restartSession()
{
    // Returns before the reload, which the window queues.
    window_->restartSession();
}
