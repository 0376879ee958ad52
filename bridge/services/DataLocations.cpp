/*
 * Composes the program's data paths: what ships with it lies below the application's directory,
 * what the user gains lies below the writable data location. The path functions only build
 * strings; makeUserFolder() is the one that touches the disk.
 */
#include "bridge/services/DataLocations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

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

bool makeUserFolder(const QString& path, QString* reason)
{
    // A relative path is resolved against the current directory and "." and ".." are removed, so
    // the loop can walk down from the root: "/a/b" is tried as "/a", then "/a/b".
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    QString level;
    for (const QString& part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        level += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(level);
        if (::mkdir(native.constData(), 0700) == 0) {
            // The umask may have taken bits from 0700.
            if (::chmod(native.constData(), 0700) == 0)
                continue;
        } else if (errno == EEXIST) {
            struct stat info {};
            // stat() follows links, so a link to a directory is accepted as a level.
            if (::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            errno = ENOTDIR;
        }
        if (reason)
            *reason = level + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        // Levels made before the failing one stay in place.
        return false;
    }
    return true;
}
