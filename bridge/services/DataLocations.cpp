#include "bridge/services/DataLocations.h"

#include <QCoreApplication>
#include <QStandardPaths>

QString resourcesDirectory()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/");
}

QString builtInScriptsDirectory()
{
    return resourcesDirectory() + QStringLiteral("scripts/");
}

QString userScriptsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/scripts/");
}

QString keyboardMapperDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/keyboard_mapper/");
}

QString builtInFirmwareDirectory()
{
    return resourcesDirectory() + QStringLiteral("firmware/");
}

QString firmwareCacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/firmware/");
}
