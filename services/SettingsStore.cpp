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

// Whether the value of a `key=value` line ends inside a quoted part (its
// line was cut there, or the quote swallows the lines after it).
bool endsInsideQuotes(const QByteArray& value)
{
    bool quoted = false;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] == '\\')
            ++i;
        else if (value[i] == '"')
            quoted = !quoted;
    }
    return quoted;
}

} // namespace

bool settingsTextIsDamaged(const QByteArray& text)
{
    if (text.contains('\0'))
        return true;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            if (line.endsWith(']'))
                continue;
            return true;
        }
        const int equals = line.indexOf('=');
        if (equals <= 0 || line.left(equals).trimmed().isEmpty() || endsInsideQuotes(line.mid(equals + 1)))
            return true;
    }
    return false;
}

SettingsStore::SettingsStore()
    : settings_(std::make_unique<QSettings>())
{
    // Qt reports no error for every damage (a NUL, a quote never closed,
    // which takes the lines after it), and some only once the keys are
    // read: the text is checked first, and every key read before the status.
    bool damaged = false;
    {
        QFile file(settings_->fileName());
        if (file.open(QIODevice::ReadOnly))
            damaged = settingsTextIsDamaged(file.readAll());
    }
    settings_->allKeys();
    const QSettings::Status status = damaged ? QSettings::FormatError : settings_->status();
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
