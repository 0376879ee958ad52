/*
 * Replaces the acceleration with the constructor's fixed value and leaves everything else to the
 * preferences-based class.
 */
#include "apps/FixedAccelMouseMoverParameterSource.h"

FixedAccelMouseMoverParameterSource::FixedAccelMouseMoverParameterSource(float acceleration, QObject* parent)
    : PreferencesMouseMoverParameterSource(parent)
    , acceleration_(acceleration)
{
}

float FixedAccelMouseMoverParameterSource::acceleration()
{
    return acceleration_;
}
