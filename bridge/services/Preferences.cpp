/*
 * Gives typed access to two boolean settings, each read or write going through a QSettings built
 * for that one call. A setter reads the old value first, since the write replaces it, then stores
 * and notifies.
 */
#include "bridge/services/Preferences.h"

#include <QSettings>

namespace {

const char kAllowFirstTimeAppHints[] = "allowFirstTimeAppHints";
const char kDeveloperMode[] = "developerMode";

bool readBool(const char* key, bool fallback)
{
    return QSettings().value(QLatin1String(key), fallback).toBool();
}

} // namespace

Preferences& Preferences::instance()
{
    static Preferences preferences;
    return preferences;
}

bool Preferences::allowFirstTimeAppHints() const
{
    return readBool(kAllowFirstTimeAppHints, true);
}

bool Preferences::developerMode() const
{
    return readBool(kDeveloperMode, false);
}

void Preferences::setAllowFirstTimeAppHints(bool value)
{
    const bool old = allowFirstTimeAppHints();
    QSettings().setValue(QLatin1String(kAllowFirstTimeAppHints), value);
    // An absent key reads as its fallback, so storing the default for the first time emits
    // nothing.
    if (old != value)
        Q_EMIT allowFirstTimeAppHintsChanged();
}

void Preferences::setDeveloperMode(bool value)
{
    const bool old = developerMode();
    QSettings().setValue(QLatin1String(kDeveloperMode), value);
    if (old != value)
        Q_EMIT developerModeChanged();
}
