#pragma once

#include <QString>
#include <QStringList>

// A file name derived from `fileName` that `existingNames` does not hold
// (case-sensitive): "mouse.vav", then "mouse(2).vav", "mouse(3).vav", ...
// A name without a dot gets the extension "vav"; "a.b.vav" keeps "a.b" as its
// stem. An empty name gives an empty result.
QString makeUniqueSuffixedName(const QStringList& existingNames, const QString& fileName);
