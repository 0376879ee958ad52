#pragma once

#include "apps/PreferencesMouseMoverParameterSource.h"

// A pinned acceleration; the sensitivity still follows the preferences.
class FixedAccelMouseMoverParameterSource : public PreferencesMouseMoverParameterSource {
    Q_OBJECT

public:
    explicit FixedAccelMouseMoverParameterSource(float acceleration, QObject* parent = nullptr);

    float acceleration() override;

private:
    float acceleration_;
};
