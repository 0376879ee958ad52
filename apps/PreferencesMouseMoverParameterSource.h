#pragma once

#include "bridge/IMouseMoverParameterSource.h"

#include <QObject>

// Pointer speed from the user's preferences, read on every call; holds no
// state. Values outside 0..1 are left for the mapper to clamp.
class PreferencesMouseMoverParameterSource : public QObject, public IMouseMoverParameterSource {
    Q_OBJECT

public:
    explicit PreferencesMouseMoverParameterSource(QObject* parent = nullptr);

    float acceleration() override;
    float sensitivity() override;
};
