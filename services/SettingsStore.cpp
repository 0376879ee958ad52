#include "services/SettingsStore.h"

#include "services/ShellLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSettings>

namespace {

// Beside the file, under a name no earlier copy has.
QString keepCopy(const QString& fileName)
{
    const QString base =
        fileName + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString copy = attempt == 1 ? base : base + QLatin1Char('-') + QString::number(attempt);
        if (QFile::exists(copy))
            continue;
        QFile file(fileName);
        if (file.copy(copy))
            return copy;
        qCWarning(vezShell) << "Cannot keep a copy of the settings file" << fileName << ":" << file.errorString();
        return QString();
    }
    return QString();
}

} // namespace

SettingsStore::SettingsStore()
    : settings_(std::make_unique<QSettings>())
{
    const QSettings::Status status = settings_->status();
    if (status == QSettings::FormatError || status == QSettings::AccessError) {
        // Before anything is written, which would replace the file with what
        // could be read of it.
        problem_ = Problem::Unreadable;
        keptCopy_ = keepCopy(settings_->fileName());
        qCWarning(vezShell) << "The settings file" << settings_->fileName() << "could not be read"
                            << (status == QSettings::FormatError ? "(format error)" : "(access error)")
                            << "; kept as" << keptCopy_;
    } else if (!settings_->isWritable()) {
        problem_ = Problem::ReadOnly;
        qCWarning(vezShell) << "The settings file" << settings_->fileName() << "cannot be written";
    }
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::fileName() const
{
    return settings_->fileName();
}

QString SettingsStore::message() const
{
    const QString name = QCoreApplication::applicationName();
    switch (problem_) {
    case Problem::None:
        break;
    case Problem::Unreadable:
        if (keptCopy_.isEmpty()) {
            return QStringLiteral("The settings file %1 could not be read. %2 starts with its default settings.")
                .arg(fileName(), name);
        }
        return QStringLiteral("The settings file %1 could not be read. %2 starts with its default settings; "
                              "the file's content was kept in %3.")
            .arg(fileName(), name, keptCopy_);
    case Problem::ReadOnly:
        return QStringLiteral("The settings file %1 cannot be written: changes to the settings will be lost when "
                              "%2 quits.")
            .arg(fileName(), name);
    }
    return QString();
}
