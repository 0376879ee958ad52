/*
 * Forwards each request to the shared Preferences instance, so a changed setting takes effect at
 * the next call without any signal or refresh.
 */
#include "apps/PreferencesMouseMoverParameterSource.h"

#include "services/Preferences.h"

PreferencesMouseMoverParameterSource::PreferencesMouseMoverParameterSource(QObject* parent)
    : QObject(parent)
{
}

float PreferencesMouseMoverParameterSource::acceleration()
{
    return Preferences::instance().mouseAcceleration();
}

float PreferencesMouseMoverParameterSource::sensitivity()
{
    return Preferences::instance().mouseSensitivity();
}
