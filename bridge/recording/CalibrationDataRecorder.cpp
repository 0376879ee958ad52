/*
 * Gives each calibration action its event name and hands it to the base class, which adds the
 * prefix and the time, or drops the event while recording is off. For example,
 * recordPageEvent("intro") reaches the sink as "calibration::PageChanged" with the value "intro".
 * Nothing is stored here between calls.
 */
#include "bridge/recording/CalibrationDataRecorder.h"

const QString CalibrationDataRecorder::kCurrentGesture = QStringLiteral("CurrentGesture");
const QString CalibrationDataRecorder::kGestureStarted = QStringLiteral("GestureStarted");
const QString CalibrationDataRecorder::kGestureEnded = QStringLiteral("GestureEnded");
const QString CalibrationDataRecorder::kRedoPreviousGesture = QStringLiteral("RedoPreviousGesture");
const QString CalibrationDataRecorder::kRedoCalibration = QStringLiteral("RedoCalibration");
const QString CalibrationDataRecorder::kArmPlacement = QStringLiteral("ArmPlacement");
const QString CalibrationDataRecorder::kPageChanged = QStringLiteral("PageChanged");

CalibrationDataRecorder::CalibrationDataRecorder(IDataRecordSink& sink, QObject* parent)
    : QDataRecorder(sink, parent)
{
}

// Asked for by makeEventName(), which puts the "::" in between itself, so the separator doesn't
// belong here.
QString CalibrationDataRecorder::eventPrefix() const
{
    return QStringLiteral("calibration");
}

void CalibrationDataRecorder::recordCurrentGestureEvent(QString gesture)
{
    recordStringEvent(kCurrentGesture, gesture);
}

void CalibrationDataRecorder::recordGestureStartEvent(QString gesture)
{
    recordStringEvent(kGestureStarted, gesture);
}

void CalibrationDataRecorder::recordGestureEndEvent(QString gesture)
{
    recordStringEvent(kGestureEnded, gesture);
}

void CalibrationDataRecorder::recordRedoPreviousGestureEvent()
{
    recordEvent(kRedoPreviousGesture);
}

void CalibrationDataRecorder::recordRedoCalibrationEvent()
{
    recordEvent(kRedoCalibration);
}

// The base turns each value into text; one that QVariant cannot convert to a string, such as a
// nested map, arrives as empty text.
void CalibrationDataRecorder::recordArmPlacementEvent(QVariantMap armPlacementObject)
{
    recordMapEvent(kArmPlacement, armPlacementObject);
}

void CalibrationDataRecorder::recordPageEvent(QString page)
{
    recordStringEvent(kPageChanged, page);
}
