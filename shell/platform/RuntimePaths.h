#pragma once

#include <QString>

// Where this user's lock and hand-off files live: $XDG_RUNTIME_DIR/<base><ext>
// when that folder is set and exists, else <temp>/<base>-<uid><ext> (the
// temporary folder is shared by every user, so the name carries the user's id).
QString perUserRuntimePath(const QString& base, const QString& extension = QString());
