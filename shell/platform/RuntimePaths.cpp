/*
 * Only composes a path and creates nothing.
 */
#include "shell/platform/RuntimePaths.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

QString perUserRuntimePath(const QString& base, const QString& extension)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(base + extension);
    // Base "A", extension ".lock" and uid 1000 under /tmp give /tmp/A-1000.lock.
    return QDir(QDir::tempPath()).filePath(base + QLatin1Char('-') + QString::number(getuid()) + extension);
}
