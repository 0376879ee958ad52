/*
 * Turns the collection window's events into records stamped with the current time in microseconds.
 * Texts, maps and plain events go through QDataRecorder's helpers, while integers, booleans, lists
 * and 64-bit values go straight to writer(), with makeEventName building the name the helpers
 * would otherwise be given. The class holds no state of its own.
 */
#include "datacollection/CollectorDataRecorder.h"

#include "common/EventClock.h"
#include "usage/ReporterInterface.h"

#include <QtGlobal>

#include <map>
#include <string>
#include <vector>

CollectorDataRecorder::CollectorDataRecorder(QmlViewTypeWidget* owner, QHub* hub,
                                             std::unique_ptr<ReporterInterface> poster)
    : QDataRecorder(owner, hub, false, std::move(poster))
{
}

bool CollectorDataRecorder::isFieldMode() const
{
    // Only the variable's presence counts: an empty value or "0" also turns field mode on.
    return qEnvironmentVariableIsSet("VAV_CONNECT_FIELD_MODE");
}

std::string CollectorDataRecorder::eventPrefix() const
{
    return "collector";
}

bool CollectorDataRecorder::mayUploadData() const
{
    return true;
}

void CollectorDataRecorder::recordWarmUpStartedEvent(int numSeconds)
{
    writer().recordIntEvent(currentTimeMicros(), makeEventName("WarmUpStarted"), numSeconds);
}

void CollectorDataRecorder::recordMetadataEvent(QStringList metadataList)
{
    // The list's order is kept, and an empty list still gives a record, with an empty array.
    std::vector<std::string> texts;
    for (const QString& text : metadataList)
        texts.push_back(text.toStdString());
    writer().recordStringListEvent(currentTimeMicros(), makeEventName("Metadata"), texts);
}

void CollectorDataRecorder::recordStartDateEvent()
{
    // Two readings of the clock go in: microseconds as the record's timestamp and milliseconds as
    // its value, which the writer stores as decimal text.
    writer().recordUint64Event(currentTimeMicros(), makeEventName("StartDate"), currentTimeMillis());
}

void CollectorDataRecorder::recordCurrentGestureEvent(QString gesture)
{
    recordStringEvent("CurrentGesture", gesture);
}

void CollectorDataRecorder::recordGestureStartEvent(QString gesture)
{
    recordStringEvent("GestureStarted", gesture);
}

void CollectorDataRecorder::recordGestureEndEvent(QString gesture)
{
    recordStringEvent("GestureEnded", gesture);
}

void CollectorDataRecorder::recordConfirmedSuccessEvent(bool successful)
{
    writer().recordBoolEvent(currentTimeMicros(), makeEventName("ConfirmedSuccess"), successful);
}

void CollectorDataRecorder::recordFieldModeMetadataEvent(QVariantMap fieldModeMetadataList)
{
    recordMapEvent("FieldModeMetadata", fieldModeMetadataList);
}

void CollectorDataRecorder::recordRedoPreviousGestureEvent()
{
    recordEvent(QStringLiteral("RedoPreviousGesture"));
}

void CollectorDataRecorder::recordSkinConductivity(bool beforeGestures, QString conductivity)
{
    // Both entries are text, so a call with true and "5" records time "before" and conductivity
    // "5".
    recordMapEvent("SkinConductivity", QVariantMap{{QStringLiteral("time"), beforeGestures ? "before" : "after"},
                                                   {QStringLiteral("conductivity"), conductivity}});
}

void CollectorDataRecorder::recordDataLostEvent(QString reason)
{
    recordStringEvent("DataLost", reason);
}
