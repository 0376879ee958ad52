#pragma once

#include <QString>
#include <QStringList>

// The longest armband name, in UTF-8 bytes. Windows hand the same figure to
// their QML as "maxNameLength", so a proposed name is always one the user could
// have typed.
constexpr int kMaxArmbandNameLength = 20;

// A name for a newly paired armband that `existingNames` does not hold
// (case-sensitive): "<user>'s Vav", then "<user>'s Vav #2", "#3", ... When the
// user name is blank, "My Vav", "My Vav #2", ... When the name does not fit in
// kMaxArmbandNameLength bytes, the first word of the user name is tried
// instead, and "My Vav" when there is no shorter word.
QString makeUniqueArmbandName(const QStringList& existingNames, const QString& userName);

// A file name derived from `fileName` that `existingNames` does not hold
// (case-sensitive): "mouse.vav", then "mouse(2).vav", "mouse(3).vav", ...
// A name without a dot gets the extension "vav"; "a.b.vav" keeps "a.b" as its
// stem. An empty name gives an empty result.
QString makeUniqueSuffixedName(const QStringList& existingNames, const QString& fileName);
