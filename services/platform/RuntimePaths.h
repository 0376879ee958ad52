#pragma once

#include <QString>

// Where this user's lock and hand-off files live: $XDG_RUNTIME_DIR/<base><ext>
// when that folder is set and exists (the session's own, private by
// definition), else <temp>/vez-urezora-<uid>/<base><ext>. The temporary
// folder is shared by every user, so the fallback folder is made mode 0700 and
// is used only when it is a real folder of this user's with that mode;
// otherwise the result is empty and `error` (when given) says why.
QString perUserRuntimePath(const QString& base, const QString& extension = QString(), QString* error = nullptr);
