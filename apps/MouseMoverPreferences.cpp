/*
 * Reads each pointer-speed preference through one helper that falls back to a default.
 */
#include "apps/MouseMoverPreferences.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace {

float readFloat(const char* key, float fallback)
{
    const QVariant value = QSettings().value(QString::fromLatin1(key));
    bool ok = false;
    const float number = value.toFloat(&ok);
    // Stored text "0.7" gives 0.7; a missing key or text such as "fast" leaves ok false.
    return ok ? number : fallback;
}

} // namespace

namespace MouseMoverPreferences {

float acceleration()
{
    return readFloat("mouseAcceleration", kDefaultAcceleration);
}

float sensitivity()
{
    return readFloat("mouseSensitivity", kDefaultSensitivity);
}

} // namespace MouseMoverPreferences
