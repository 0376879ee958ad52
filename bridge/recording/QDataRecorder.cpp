/*
 * Stands between the callers and the sink: while recording is on, an event gets its full name and
 * the current time and goes straight to the sink. While it is off, which is the initial state,
 * events are dropped, not kept for later.
 */
#include "bridge/recording/QDataRecorder.h"

#include "bridge/recording/IDataRecordSink.h"
#include "common/EventClock.h"

QDataRecorder::QDataRecorder(IDataRecordSink& sink, QObject* parent)
    : VezUrezoraor(parent)
    , sink_(sink)
{
}

QString QDataRecorder::eventPrefix() const
{
    return QString();
}

// eventPrefix() is virtual and asked on every call, so a derived class's prefix applies without
// being stored here.
QString QDataRecorder::makeEventName(const QString& name) const
{
    const QString prefix = eventPrefix();
    return prefix.isEmpty() ? name : prefix + QStringLiteral("::") + name;
}

void QDataRecorder::updateRecordingState(bool shouldRecord)
{
    recording_ = shouldRecord;
}

void QDataRecorder::recordEvent(const QString& event)
{
    if (recording_)
        sink_.recordEvent(makeEventName(event), currentTimeMicros());
}

void QDataRecorder::recordStringEvent(const QString& event, const QString& value)
{
    if (recording_)
        sink_.recordStringEvent(makeEventName(event), currentTimeMicros(), value);
}

void QDataRecorder::recordMapEvent(const QString& event, const QVariantMap& value)
{
    if (!recording_)
        return;
    // The sink takes only text, so a number 3 is passed on as "3".
    QMap<QString, QString> texts;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        texts.insert(it.key(), it.value().toString());
    sink_.recordMapEvent(makeEventName(event), currentTimeMicros(), texts);
}
