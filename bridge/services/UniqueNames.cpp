#include "bridge/services/UniqueNames.h"

QString makeUniqueSuffixedName(const QStringList& existingNames, const QString& fileName)
{
    if (fileName.isEmpty())
        return QString();
    QStringList parts = fileName.split(QLatin1Char('.'));
    QString extension = QStringLiteral("vav");
    QString stem = fileName;
    if (parts.size() >= 2) {
        extension = parts.takeLast();
        stem = parts.join(QLatin1Char('.'));
    }
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? QString() : QStringLiteral("(%1)").arg(n);
        const QString candidate = stem + suffix + QLatin1Char('.') + extension;
        if (!existingNames.contains(candidate))
            return candidate;
    }
}
