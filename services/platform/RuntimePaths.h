#pragma once

#include <QString>

// Where this user's lock and hand-off files live: $XDG_RUNTIME_DIR/<base><ext>
// when that folder is set and exists (the session's own, private by
// definition), else <cache>/vez-urezora/runtime-<host>/<base><ext>, where
// <cache> is $XDG_CACHE_HOME or ~/.cache. That fallback lies in the user's
// own home, so no other user can make it first (as anyone can in the shared
// temporary folder, which would leave every start unable to tell whether the
// program runs); <host> keeps machines that share a home apart, since the
// lock and the shared memory are per machine. The folder is made mode 0700
// and used only when it is a real folder of this user's with that mode;
// otherwise the result is empty and `error` (when given) says why.
QString perUserRuntimePath(const QString& base, const QString& extension = QString(), QString* error = nullptr);
