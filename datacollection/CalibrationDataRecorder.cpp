/*
 * Turns calls about a training run into named records: each method picks a fixed event name and
 * passes its argument to a QDataRecorder helper, which does the rest. No state is kept here, so
 * the order of events in the records is simply the order of the calls.
 */
#include "datacollection/CalibrationDataRecorder.h"

#include "usage/ReporterInterface.h"

CalibrationDataRecorder::CalibrationDataRecorder(QmlViewTypeWidget* owner, QHub* hub,
                                                 std::unique_ptr<ReporterInterface> poster)
    : QDataRecorder(owner, hub, true, std::move(poster))
{
}

std::string CalibrationDataRecorder::eventPrefix() const
{
    return "calibration";
}

// Gestures arrive as text and are recorded as given; no check is made against a list of known
// names.
void CalibrationDataRecorder::recordCurrentGestureEvent(QString gesture)
{
    recordStringEvent("CurrentGesture", gesture);
}

void CalibrationDataRecorder::recordGestureStartEvent(QString gesture)
{
    recordStringEvent("GestureStarted", gesture);
}

void CalibrationDataRecorder::recordGestureEndEvent(QString gesture)
{
    recordStringEvent("GestureEnded", gesture);
}

void CalibrationDataRecorder::recordRedoPreviousGestureEvent()
{
    recordEvent(QStringLiteral("RedoPreviousGesture"));
}

void CalibrationDataRecorder::recordRedoCalibrationEvent()
{
    recordEvent(QStringLiteral("RedoCalibration"));
}

void CalibrationDataRecorder::recordArmPlacementEvent(QVariantMap armPlacementObject)
{
    recordMapEvent("ArmPlacement", armPlacementObject);
}

void CalibrationDataRecorder::recordPageEvent(QString page)
{
    recordStringEvent("PageChanged", page);
}
