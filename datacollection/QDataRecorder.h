#pragma once

#include "bridge/control/ArmbandFollower.h"
#include "bridge/hub/HubMetaTypes.h"
#include "datacollection/DataCollectionWriter.h"

#include <QDir>
#include <QList>
#include <QQuaternion>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector3D>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QHub;
class QmlViewTypeWidget;


// Base of the data recorders: follows one armband and turns its streams and
// the user's actions in its window into records of its batch writer, each
// named prefix + "::" + name. It records while a writer session is open:
// from its window becoming visible, with data collection allowed, until the
// window hides or collection is switched off.
//
// Armband samples arrive as lists; a list that is not eight long is dropped
// with a debug line, and values that are not finite are written as null.
// After a hub reset the recorder follows the new hub's object for its
// armband as soon as that attaches again.
//
// When the followed armband changes during a session, the records of the
// old one keep its identity: they are posted first (when uploading) or saved
// to a result file of their own.
//
// Reads at construction: VAV_CONNECT_LOG_ACTIONS, _FV, _EMG, _IMU (echo the
// records to standard output) and VAV_CONNECT_SEND_EVENTS_TO_STAGING.
//
// Main thread only. The parent is the owner window.
class QDataRecorder : public ArmbandFollower {
    Q_OBJECT
    // Records of the session that could not be stored (the spool's disk is
    // full or its folder cannot be written), and those too large to keep,
    // as long as no saved file tells of them yet: the window warns while
    // either is not 0, naming the spool's folder.
    Q_PROPERTY(quint64 lostRecords READ lostRecords NOTIFY lostRecordsChanged)
    Q_PROPERTY(quint64 tooLargeRecords READ tooLargeRecords NOTIFY lostRecordsChanged)
    Q_PROPERTY(QString spoolDirectory READ spoolDirectory NOTIFY lostRecordsChanged)

public:
    // `hub` is not owned. The writer posts through `poster` (the process's
    // event poster when null).
    QDataRecorder(QmlViewTypeWidget* owner, QHub* hub, bool upload,
                  std::unique_ptr<ReporterInterface> poster = nullptr);
    ~QDataRecorder() override;

    virtual bool isFieldMode() const;
    virtual std::string eventPrefix() const;
    // Whether this recorder may record (and, when its writer uploads, post).
    virtual bool mayUploadData() const;
    std::string makeEventName(const std::string& name) const;

    DataCollectionWriter& writer() { return writer_; }
    quint64 lostRecords() const
    {
        return writer_.unsavedLostRecords(DataCollectionWriter::LossReason::SpoolNotWritable);
    }
    quint64 tooLargeRecords() const
    {
        return writer_.unsavedLostRecords(DataCollectionWriter::LossReason::RecordTooLarge);
    }
    QString spoolDirectory() const { return QDir::toNativeSeparators(writer_.spoolDirectory()); }
    QHub* hub() const { return hub_; }

    Q_INVOKABLE void recordEvent(QString event);
    // Posts the buffered records, when this recorder uploads and collection
    // is allowed.
    Q_INVOKABLE void sendDataToServer();
    // Saves the records not yet saved into the results folder: the one
    // VAV_CONNECT_COLLECTION_RESULTS_DIR names when it can be created, else
    // ~/com.virovov.datacollection. Ends with dataSaved or dataSaveFailed,
    // then `done` (when given) with whether every record was saved, and
    // the failure's text when not.
    Q_INVOKABLE void saveDataToFile();
    void saveDataToFile(std::function<void(bool ok, const QString& failure)> done);

    // The folder saveDataToFile uses now.
    static QString resultsDirectory();

public Q_SLOTS:
    // Follows `vav`, and after a hub reset the new hub's object for the same
    // armband once it attaches again; null follows none.
    void setVav(QVav* vav) override;
    void updateRecordingState(bool shouldRecord);

    void onFeatureVectorData(uint64_t timestamp, QList<int> fv, uint8_t motionArtifact);
    void onMpfData(uint64_t timestamp, QList<float> mpf);
    void onEmgData(uint64_t timestamp, QList<int8_t> emg);
    void onMotionEvent(uint64_t timestamp, vav_direct::MotionEvent motionEvent);
    void onOrientationData(uint64_t timestamp, QQuaternion orientation);
    void onAccelerometerData(uint64_t timestamp, QVector3D accel);
    void onGyroscopeData(uint64_t timestamp, QVector3D gyro);
    void onConnect(uint64_t timestamp);
    void onDisconnect(uint64_t timestamp);
    void onPoseChanged(uint64_t timestamp, uint pose);
    void armSynced(uint64_t timestamp, uint arm, uint xDirection, float rotation, uint warmupState);
    void armUnsynced(uint64_t timestamp);
    void warmupCompleted(uint64_t timestamp, uint warmupResult);

Q_SIGNALS:
    void dataSaved(QString path);
    void dataSaveFailed(QString message);
    void lostRecordsChanged();

protected:
    void connectVavSignals() override;

    // User actions, stamped now.
    void recordStringEvent(const std::string& name, const QString& value);
    // Each value as its text.
    void recordMapEvent(const std::string& name, const QVariantMap& value);

private:
    void takeArmbandIdentity();
    void onAttached(QVav& vav);

    QmlViewTypeWidget* const owner_;
    QHub* const hub_;
    DataCollectionWriter writer_;
    // The address of the armband followed, 0 for none.
    std::uint64_t followedMac_ = 0;
};
