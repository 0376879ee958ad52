#pragma once

#include "bridge/control/VezUrezoraor.h"

#include <QString>
#include <QVariantMap>

class IDataRecordSink;

// Base of the data recorders: follows one armband and turns the user's
// actions in its window into named, timestamped records, each named
// prefix + "::" + name (the name alone for an empty prefix). Records are made
// only while recording is on; the owner switches it after its window's
// visibility and the user's data-collection preference.
//
// GUI thread only.
class QDataRecorder : public VezUrezoraor {
    Q_OBJECT

public:
    // `sink` is not owned and must outlive the recorder.
    explicit QDataRecorder(IDataRecordSink& sink, QObject* parent = nullptr);

    virtual QString eventPrefix() const;
    QString makeEventName(const QString& name) const;

    bool isRecording() const { return recording_; }

    Q_INVOKABLE void recordEvent(const QString& event);
    Q_INVOKABLE void recordStringEvent(const QString& event, const QString& value);
    // Each value of the map is recorded as its text.
    Q_INVOKABLE void recordMapEvent(const QString& event, const QVariantMap& value);

public Q_SLOTS:
    void updateRecordingState(bool shouldRecord);

private:
    IDataRecordSink& sink_;
    bool recording_ = false;
};
