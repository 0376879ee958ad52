#include "apps/PreferencesMouseMoverParameterSource.h"

#include "apps/MouseMoverPreferences.h"

PreferencesMouseMoverParameterSource::PreferencesMouseMoverParameterSource(QObject* parent)
    : QObject(parent)
{
}

float PreferencesMouseMoverParameterSource::acceleration()
{
    return MouseMoverPreferences::acceleration();
}

float PreferencesMouseMoverParameterSource::sensitivity()
{
    return MouseMoverPreferences::sensitivity();
}
