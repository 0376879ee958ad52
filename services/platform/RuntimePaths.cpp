#include "services/platform/RuntimePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Another user may have made the folder first (to read or plant the files
// in it), or put a link or a file in its place: none of those is used.
QString privateTemporaryFolder(QString* error)
{
    const QString path =
        QDir(QDir::tempPath()).filePath(QStringLiteral("vez-urezora-") + QString::number(getuid()));
    const QByteArray native = QFile::encodeName(path);
    const auto refuse = [&](const QString& why) {
        if (error)
            *error = path + QStringLiteral(": ") + why;
        return QString();
    };
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info = {};
    if (::lstat(native.constData(), &info) != 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return refuse(QStringLiteral("not a folder, so it is not used"));
    if (info.st_uid != getuid())
        return refuse(QStringLiteral("belongs to another user (uid %1), so it is not used").arg(info.st_uid));
    if ((info.st_mode & 07777) != 0700)
        return refuse(QStringLiteral("has mode %1, not 0700, so it is not used")
                          .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return path;
}

} // namespace

QString perUserRuntimePath(const QString& base, const QString& extension, QString* error)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(base + extension);
    const QString folder = privateTemporaryFolder(error);
    if (folder.isEmpty())
        return folder;
    return QDir(folder).filePath(base + extension);
}
