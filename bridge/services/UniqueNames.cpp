/*
 * Proposes names by counting up from 1 until a candidate is missing from the given list, so the
 * lowest free number wins and gaps are filled. The armband form also keeps within a byte limit,
 * starting over with a shorter base when the number no longer fits.
 */
#include "bridge/services/UniqueNames.h"

namespace {

// Bytes, not QChars: "é" is one QChar but two bytes here.
int utf8Length(const QString& text)
{
    return text.toUtf8().size();
}

} // namespace

QString makeUniqueArmbandName(const QStringList& existingNames, const QString& userName)
{
    const QString fallback = QStringLiteral("My Vav");
    const QString possessive = QStringLiteral("'s Vav");
    // Trimmed before the blank test: a user name of spaces would otherwise
    // propose "'s Vav".
    const QString trimmed = userName.trimmed();
    const QString base = trimmed.isEmpty() ? fallback : trimmed;
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? QString() : QStringLiteral(" #%1").arg(n);
        // At n = 1 the base gets 20 - 6 - 0 = 14 bytes, at n = 2 only 11. A 12-byte user name thus
        // fits until its first form is taken, then gives way to its first word or the fallback.
        const int room = kMaxArmbandNameLength - utf8Length(possessive) - utf8Length(suffix);
        if (utf8Length(base) > room) {
            if (base == fallback)
                return fallback;
            // The first word is shorter than the trimmed whole, so this ends.
            const QStringList words = base.split(QLatin1Char(' '));
            return makeUniqueArmbandName(existingNames, words.size() >= 2 ? words.first() : fallback);
        }
        const QString candidate = base == fallback ? base + suffix : base + possessive + suffix;
        if (!existingNames.contains(candidate))
            return candidate;
    }
}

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
    // A number already in the name is not parsed: with "mouse(2).vav" taken, it becomes
    // "mouse(2)(2).vav".
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? QString() : QStringLiteral("(%1)").arg(n);
        const QString candidate = stem + suffix + QLatin1Char('.') + extension;
        if (!existingNames.contains(candidate))
            return candidate;
    }
}
