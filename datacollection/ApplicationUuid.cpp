/*
 * Reads the installation's UUID from QSettings and, when the stored text is missing or empty,
 * makes one and stores it before returning, so later calls agree.
 */
#include "datacollection/ApplicationUuid.h"

#include <QSettings>
#include <QUuid>

namespace {
const QString kApplicationUuidKey = QStringLiteral("applicationUuid");
} // namespace

QString loadApplicationUuid()
{
    QSettings settings;
    QString uuid = settings.value(kApplicationUuidKey).toString();
    if (uuid.isEmpty()) {
        uuid = newUuidString();
        settings.setValue(kApplicationUuidKey, uuid);
    }
    return uuid;
}

QString newUuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
