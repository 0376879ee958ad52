/*
 * Declares a QDataRecorder whose record methods are invokable from QML, each taking plain Qt
 * values and returning nothing, so a page cannot learn from the call whether its record was kept.
 */
#pragma once

#include "datacollection/QDataRecorder.h"

#include <QString>
#include <QVariantMap>

// The training window's recorder ("calibration::..."); uploads while data
// collection is allowed.
class CalibrationDataRecorder : public QDataRecorder {
    Q_OBJECT

public:
    CalibrationDataRecorder(QmlViewTypeWidget* owner, QHub* hub,
                            std::unique_ptr<ReporterInterface> poster = nullptr);

    std::string eventPrefix() const override;

    // The names and parameter types are an interface for QML, which finds them at run time: a
    // rename here still compiles.
    Q_INVOKABLE void recordCurrentGestureEvent(QString gesture);
    Q_INVOKABLE void recordGestureStartEvent(QString gesture);
    Q_INVOKABLE void recordGestureEndEvent(QString gesture);
    Q_INVOKABLE void recordRedoPreviousGestureEvent();
    Q_INVOKABLE void recordRedoCalibrationEvent();
    Q_INVOKABLE void recordArmPlacementEvent(QVariantMap armPlacementObject);
    Q_INVOKABLE void recordPageEvent(QString page);
};
