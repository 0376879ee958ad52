#include "bridge/agents/ConnectorFile.h"

#include "common/RegularFile.h"
#include "common/UniqueFd.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why nobody but the user may have changed what `info` describes; empty
// when that holds.
QString sharedReason(const struct stat& info, const QString& what)
{
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return what + QStringLiteral(" belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("group or others may write to ") + what;
    return QString();
}

// The file opened at `path` and what fstat says of it; `reason` as
// readConnectorFile's.
bool readOpened(const QString& path, QByteArray& bytes, QString& reason, struct stat& info)
{
    reason.clear();
    bytes.clear();
    // Whether the file may be read at all is decided on what was opened, so
    // nothing can be swapped in between; a link to a connector file is fine.
    std::string read;
    int error = 0;
    switch (readRegularFile(QFile::encodeName(path).toStdString(), std::size_t(kMaxConnectorFileBytes), true, read,
                            error, &info)) {
    case RegularFileRead::Read:
        bytes = QByteArray::fromStdString(read);
        return true;
    case RegularFileRead::NotOpened:
        return false;
    case RegularFileRead::NotRegular:
        reason = QStringLiteral("it is not a regular file");
        return false;
    case RegularFileRead::TooLarge:
        reason = QStringLiteral("it is larger than 1 MiB");
        return false;
    case RegularFileRead::Failed:
        reason = systemError(error);
        return false;
    }
    return false;
}

} // namespace

bool readConnectorFile(const QString& path, QByteArray& bytes, QString& reason)
{
    struct stat info {};
    return readOpened(path, bytes, reason, info);
}

ListedConnectorRead readListedConnectorFile(const QString& path, QByteArray& bytes, QString& reason)
{
    struct stat info {};
    if (!readOpened(path, bytes, reason, info))
        return ListedConnectorRead::Unreadable;
    // The file as it was read, then the folder that holds its name: whoever
    // may write there can put another file in its place.
    reason = sharedReason(info, QStringLiteral("it"));
    if (reason.isEmpty()) {
        const QString folder = QFileInfo(path).absolutePath();
        struct stat folderInfo {};
        if (::stat(QFile::encodeName(folder).constData(), &folderInfo) != 0)
            reason = QStringLiteral("its folder %1 cannot be examined: %2").arg(folder, systemError(errno));
        else
            reason = sharedReason(folderInfo, QStringLiteral("its folder ") + folder);
    }
    if (reason.isEmpty())
        return ListedConnectorRead::Read;
    bytes.clear();
    return ListedConnectorRead::NotTheUsersOwn;
}

bool writeConnectorFile(const QString& path, const QByteArray& bytes, QString& reason)
{
    reason.clear();
    const QByteArray name = QFile::encodeName(path);
    // Never through a link someone left at the name, never over a file.
    UniqueFd file(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        reason = systemError(errno);
        return false;
    }
    // Exactly these bits, whatever the umask.
    int error = ::fchmod(file.get(), 0600) == 0 ? 0 : errno;
    qint64 written = 0;
    while (error == 0 && written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            written += n;
    }
    if (!file.close() && error == 0)
        error = errno;
    if (error != 0) {
        reason = systemError(error);
        ::unlink(name.constData());
        return false;
    }
    return true;
}
