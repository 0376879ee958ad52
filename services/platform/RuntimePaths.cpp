/*
 * Picks the folder for a per-user file and appends the file's name to it. perUserRuntimePath takes
 * the session folder when it exists; otherwise fallbackFolder makes the cache folder and two
 * nested private folders below it, the outer one first because mkdir makes a single level. A step
 * that fails returns through refusal, so an empty string travels up as the failure while the
 * reason lands in *error.
 */
#include "services/platform/RuntimePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString refusal(const QString& path, const QString& why, QString* error)
{
    if (error)
        *error = path + QStringLiteral(": ") + why;
    return QString();
}

// The machine's name as a file name: what cannot be in one becomes "_".
QString hostPart()
{
    QString host = QSysInfo::machineHostName();
    for (QChar& c : host) {
        // isLetterOrNumber also accepts letters outside ASCII, so the test against 127 is needed
        // too: "büro 1" becomes "b_ro_1".
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('_')) ||
            c.unicode() > 127)
            c = QLatin1Char('_');
    }
    if (host.isEmpty() || host == QLatin1String(".") || host == QLatin1String(".."))
        host = QStringLiteral("localhost");
    return host;
}

// A folder of this user's, mode 0700, made when missing. Another user
// cannot make it in our home, but a link or a file in its place, or a folder
// open to others, is still not used.
QString privateFolder(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    // EEXIST passes here because the checks below judge whatever already has this name.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return refusal(path, QString::fromLocal8Bit(std::strerror(errno)), error);
    struct stat info = {};
    // lstat, not stat: a symbolic link is judged as itself and fails the folder test, even when it
    // leads to a fit folder.
    if (::lstat(native.constData(), &info) != 0)
        return refusal(path, QString::fromLocal8Bit(std::strerror(errno)), error);
    if (!S_ISDIR(info.st_mode))
        return refusal(path, QStringLiteral("not a folder, so it is not used"), error);
    if (info.st_uid != getuid())
        return refusal(path, QStringLiteral("belongs to another user (uid %1), so it is not used").arg(info.st_uid),
                       error);
    // The mask keeps the set-id and sticky bits, so 02700 is refused just as 0755 is.
    if ((info.st_mode & 07777) != 0700)
        return refusal(path,
                       QStringLiteral("has mode %1, not 0700, so it is not used")
                           .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')),
                       error);
    return path;
}

QString fallbackFolder(QString* error)
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // An unset, empty or relative XDG_CACHE_HOME is passed over here in favour of ~/.cache.
    if (!QDir::isAbsolutePath(cache)) {
        const QString home = QDir::homePath();
        if (home.isEmpty() || home == QDir::rootPath())
            return refusal(QStringLiteral("~/.cache"), QStringLiteral("there is no home folder"), error);
        cache = home + QStringLiteral("/.cache");
    }
    if (!QDir().mkpath(cache))
        return refusal(cache, QStringLiteral("cannot be made"), error);
    const QString program = privateFolder(QDir(cache).filePath(QStringLiteral("vez-urezora")), error);
    if (program.isEmpty())
        return program;
    return privateFolder(QDir(program).filePath(QStringLiteral("runtime-") + hostPart()), error);
}

} // namespace

QString perUserRuntimePath(const QString& base, const QString& extension, QString* error)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(base + extension);
    const QString folder = fallbackFolder(error);
    if (folder.isEmpty())
        return folder;
    return QDir(folder).filePath(base + extension);
}
