/*
 * Declares the calibration events as a set of names and one method for each, all ending in the
 * record methods of the base class.
 */
#pragma once

#include "bridge/recording/QDataRecorder.h"

#include <QString>
#include <QVariantMap>

// The recorder of the calibration pages ("calibration::..."): the pages
// report what the user does through these methods, one record each.
class CalibrationDataRecorder : public QDataRecorder {
    Q_OBJECT

public:
    // Bare names, without the prefix: the base adds it as a record is made.
    static const QString kCurrentGesture;
    static const QString kGestureStarted;
    static const QString kGestureEnded;
    static const QString kRedoPreviousGesture;
    static const QString kRedoCalibration;
    static const QString kArmPlacement;
    static const QString kPageChanged;

    explicit CalibrationDataRecorder(IDataRecordSink& sink, QObject* parent = nullptr);

    QString eventPrefix() const override;

    // Q_INVOKABLE makes these callable by name at run time, so the compiler doesn't catch a
    // renamed method or a changed argument type at such callers.
    Q_INVOKABLE void recordCurrentGestureEvent(QString gesture);
    Q_INVOKABLE void recordGestureStartEvent(QString gesture);
    Q_INVOKABLE void recordGestureEndEvent(QString gesture);
    Q_INVOKABLE void recordRedoPreviousGestureEvent();
    Q_INVOKABLE void recordRedoCalibrationEvent();
    Q_INVOKABLE void recordArmPlacementEvent(QVariantMap armPlacementObject);
    Q_INVOKABLE void recordPageEvent(QString page);
};
