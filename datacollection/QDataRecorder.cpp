/*
 * Turns armband signals and application events into calls on one DataCollectionWriter, which
 * builds, posts or saves the records. A session is open only while recording is asked for and data
 * collection is allowed; updateRecordingState opens and closes it as visibility or the preference
 * changes. Following an armband first hands its identity to the writer and then connects its
 * signals, whose handlers check and convert the values before passing them on. Event names go
 * through makeEventName, so a subclass changes them by overriding eventPrefix. Saving is
 * asynchronous: the outcome arrives in a callback that emits the recorder's signals.
 */
#include "datacollection/QDataRecorder.h"

#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "common/EventClock.h"
#include "datacollection/ApplicationUuid.h"
#include "datacollection/DataCollectionLog.h"
#include "usage/ReporterInterface.h"
#include "hub/vav_direct/DirectListener.h"
#include "scripting/ScriptVocabulary.h"
#include "services/Preferences.h"
#include "services/QmlViewTypeWidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <cmath>

namespace {

const char kMotionArtifactKey[] = "motionArtifact";

// Uses the value as an index into the names. A value past the end gives an empty text instead of
// reading outside the list: with two names, 1 gives the second and 2 gives "".
std::string textOf(uint value, std::initializer_list<const char*> names)
{
    return value < names.size() ? std::string(names.begin()[value]) : std::string();
}

// The eight samples of a list, or false (with a debug line) when it holds
// another number of them.
template <typename List>
bool hasEight(const List& list, const char* stream)
{
    if (list.size() == 8)
        return true;
    qCDebug(vezDataCollection) << "Dropped a" << stream << "sample of" << list.size() << "values instead of 8";
    return false;
}

} // namespace

QDataRecorder::QDataRecorder(QmlViewTypeWidget* owner, QHub* hub, bool upload,
                             std::unique_ptr<ReporterInterface> poster)
    : ArmbandFollower(owner)
    , owner_(owner)
    , hub_(hub)
    , writer_(upload, std::move(poster))
{
    writer_.setUuid(loadApplicationUuid().toStdString());
    writer_.setLogActions(qEnvironmentVariableIsSet("VAV_CONNECT_LOG_ACTIONS"));
    writer_.setLogFv(qEnvironmentVariableIsSet("VAV_CONNECT_LOG_FV"));
    writer_.setLogEmg(qEnvironmentVariableIsSet("VAV_CONNECT_LOG_EMG"));
    writer_.setLogImu(qEnvironmentVariableIsSet("VAV_CONNECT_LOG_IMU"));
    writer_.setStaging(qEnvironmentVariableIsSet("VAV_CONNECT_SEND_EVENTS_TO_STAGING"));
    // Evaluated anew before each post, so withdrawing permission stops the next batch even in a
    // session that began with it. Capturing this is sound because the writer is a member of this
    // object.
    writer_.setConsent([this] { return mayUploadData(); });
    writer_.setLossHandler([this](std::uint64_t) { Q_EMIT lostRecordsChanged(); });

    // Without an owner there is no visibility to follow, and the preference handler below then
    // passes false, which closes the session rather than opening one.
    if (owner)
        connect(owner, &QmlViewTypeWidget::visibleChanged, this, &QDataRecorder::updateRecordingState);
    // A change of the preference takes effect at once: allowing collection while the owner is
    // visible opens a session, and disallowing it closes the open one without posting what is
    // buffered.
    connect(&Preferences::instance(), &Preferences::allowDataCollectionChanged, this,
            [this] { updateRecordingState(owner_ && owner_->isVisible()); });
    if (hub_)
        connect(hub_, &QHub::attached, this, &QDataRecorder::onAttached);
}

// The address is kept apart from the pointer so that the same armband can be recognised after its
// QVav object is gone. Passing null sets it to 0, which ends the following for onAttached too.
void QDataRecorder::setVav(QVav* vav)
{
    followedMac_ = vav ? vav->macAddress() : 0;
    ArmbandFollower::setVav(vav);
}

void QDataRecorder::onAttached(QVav& armband)
{
    // The QVav followed goes with the hub that reset; the new hub's object
    // for the same armband takes its place. A live one is kept.
    QVav* followed = vav();
    // Switches only when an armband is followed (address not 0), the new object has the same
    // address but is a different object, and the old one is either gone or detached. A second
    // armband with another address is therefore ignored.
    if (followedMac_ == 0 || armband.macAddress() != followedMac_ || followed == &armband
        || (followed && !followed->isDetached()))
        return;
    setVav(&armband);
}

QDataRecorder::~QDataRecorder() = default;

bool QDataRecorder::isFieldMode() const
{
    return false;
}

std::string QDataRecorder::eventPrefix() const
{
    return std::string();
}

bool QDataRecorder::mayUploadData() const
{
    return Preferences::instance().allowDataCollection();
}

// With the prefix "guide", "Emg" becomes "guide::Emg"; with the empty default prefix the name
// stays bare, without the colons.
std::string QDataRecorder::makeEventName(const std::string& name) const
{
    const std::string prefix = eventPrefix();
    return prefix.empty() ? name : prefix + "::" + name;
}

void QDataRecorder::updateRecordingState(bool shouldRecord)
{
    if (shouldRecord && mayUploadData()) {
        // Repeated calls during a session leave it alone, so its id and the records gathered so
        // far are kept.
        if (writer_.isRecording())
            return;
        writer_.startSession(newUuidString().toStdString());
        writer_.setSoftwareVersion(QCoreApplication::applicationVersion().toStdString());
        writer_.setAppId(QCoreApplication::applicationName().toStdString());
        // The armband may have been followed before this session opened, so its identity is set
        // again here. The plain setters are enough, as the new session has taken no records that
        // belong to another armband.
        if (QVav* armband = vav()) {
            writer_.setMacAddress(armband->macAddressAsString().toStdString());
            writer_.setFirmwareVersion(armband->firmwareVersionAsString().toStdString());
        }
    } else {
        // Read before closing, because the count belongs to the session that is about to end;
        // listeners are told only if there was a loss to clear.
        const bool hadLost = writer_.lostRecords() > 0;
        // Hiding the owner while collection is allowed lets an uploading writer post its last
        // partial batch. If permission was withdrawn, the flag is false and nothing is posted.
        writer_.stopSession(mayUploadData());
        if (hadLost)
            Q_EMIT lostRecordsChanged();
    }
}

void QDataRecorder::connectVavSignals()
{
    QVav* armband = vav();
    if (!armband)
        return;
    // Comes before the connections so that records of the previous armband are set apart under
    // their own identity before the first signal of this one can add a record.
    takeArmbandIdentity();
    storeConnection(connect(armband, &QVav::featureVectorReceived, this, &QDataRecorder::onFeatureVectorData));
    storeConnection(connect(armband, &QVav::mpfReceived, this, &QDataRecorder::onMpfData));
    storeConnection(connect(armband, &QVav::emgReceived, this, &QDataRecorder::onEmgData));
    storeConnection(connect(armband, &QVav::motionEventReceived, this, &QDataRecorder::onMotionEvent));
    storeConnection(connect(armband, &QVav::orientationReceived, this, &QDataRecorder::onOrientationData));
    storeConnection(connect(armband, &QVav::accelerometerReceived, this, &QDataRecorder::onAccelerometerData));
    storeConnection(connect(armband, &QVav::gyroscopeReceived, this, &QDataRecorder::onGyroscopeData));
    storeConnection(connect(armband, &QVav::connected, this, &QDataRecorder::onConnect));
    storeConnection(connect(armband, &QVav::disconnected, this, &QDataRecorder::onDisconnect));
    storeConnection(connect(armband, &QVav::poseChanged, this, &QDataRecorder::onPoseChanged));
    // The signal is overloaded, so the signature has to be spelled out; this one carries the five
    // arguments that the handler takes.
    storeConnection(connect(armband, qOverload<uint64_t, uint, uint, float, uint>(&QVav::armSynced), this,
                            &QDataRecorder::armSynced));
    storeConnection(connect(armband, &QVav::armUnsynced, this, &QDataRecorder::armUnsynced));
    storeConnection(connect(armband, &QVav::warmupCompleted, this, &QDataRecorder::warmupCompleted));
}

// Needs a followed armband, which connectVavSignals has checked. It uses setArmband rather than
// the separate setters because a session may already hold records from another armband.
void QDataRecorder::takeArmbandIdentity()
{
    QVav* armband = vav();
    writer_.setArmband(armband->macAddressAsString().toStdString(), armband->firmwareVersionAsString().toStdString());
}

// Application events are stamped with the current time here, whereas the armband handlers pass on
// the timestamp that came with the signal.
void QDataRecorder::recordEvent(QString event)
{
    writer_.recordEvent(currentTimeMicros(), makeEventName(event.toStdString()));
}

void QDataRecorder::recordStringEvent(const std::string& name, const QString& value)
{
    writer_.recordStringEvent(currentTimeMicros(), makeEventName(name), value.toStdString());
}

void QDataRecorder::recordMapEvent(const std::string& name, const QVariantMap& value)
{
    std::map<std::string, std::string> texts;
    // Values are flattened to text by QVariant, so a number becomes its digits and a value with no
    // text form, such as a nested map, becomes an empty string.
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        texts[it.key().toStdString()] = it.value().toString().toStdString();
    writer_.recordMapEvent(currentTimeMicros(), makeEventName(name), texts);
}

void QDataRecorder::sendDataToServer()
{
    if (writer_.upload() && mayUploadData())
        writer_.flushCollectionBatch();
}

QString QDataRecorder::resultsDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("VAV_CONNECT_COLLECTION_RESULTS_DIR");
    // The override counts only if the directory exists or can be created; otherwise the folder
    // under the home directory is used. That fallback is only named here, and saveDataToFile
    // creates it.
    if (!fromEnvironment.isEmpty() && QDir(fromEnvironment).mkpath(QStringLiteral(".")))
        return fromEnvironment;
    return QDir::homePath() + QDir::separator() + QStringLiteral("com.virovov.datacollection");
}

void QDataRecorder::saveDataToFile()
{
    saveDataToFile(nullptr);
}

void QDataRecorder::saveDataToFile(std::function<void(bool ok, const QString& failure)> done)
{
    const QString directory = resultsDirectory();
    QDir(directory).mkpath(QStringLiteral("."));
    QPointer<QDataRecorder> self(this);
    // The callback runs after this function has returned, so it holds a guarded pointer: once the
    // recorder is gone, no signal is emitted and done is not called.
    writer_.openCollectionFile(directory, [self, done](const DataCollectionWriter::SaveResult& result) {
        if (!self)
            return;
        // Runs before the result is checked, so files listed in a failed result are announced as
        // well. Records from several armbands give one signal per file.
        for (const QString& path : result.paths)
            Q_EMIT self->dataSaved(path);
        if (!result.ok) {
            qCDebug(vezDataCollection).noquote() << result.pathOrMessage;
            Q_EMIT self->dataSaveFailed(result.pathOrMessage);
        }
        // A saved DataLost record ends the warning about its drops.
        Q_EMIT self->lostRecordsChanged();
        // On success pathOrMessage holds a path, not an error, so an empty failure text is passed
        // instead.
        if (done)
            done(result.ok, result.ok ? QString() : result.pathOrMessage);
    });
}

void QDataRecorder::onFeatureVectorData(uint64_t timestamp, QList<int> fv, uint8_t motionArtifact)
{
    // The session is checked first, so samples arriving outside one cost no conversion and write
    // no debug line about their size.
    if (!writer_.isRecording() || !hasEight(fv, "feature vector"))
        return;
    std::array<std::uint16_t, 8> values{};
    for (int i = 0; i < 8; ++i) {
        // The cast below would wrap silently: -1 would be recorded as 65535 and 65536 as 0. One
        // such value drops the whole sample, so no partial vector is recorded.
        if (fv[i] < 0 || fv[i] > 0xffff) {
            qCDebug(vezDataCollection) << "Dropped a feature vector with the value" << fv[i];
            return;
        }
        values[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(fv[i]);
    }
    writer_.recordFeatureVectorEvent(timestamp, makeEventName("FeatureVector"), values, kMotionArtifactKey,
                                     motionArtifact);
}

void QDataRecorder::onMpfData(uint64_t timestamp, QList<float> mpf)
{
    // The size check also protects the copy below, which writes as many values as the list holds
    // into an array of eight.
    if (!writer_.isRecording() || !hasEight(mpf, "MPF"))
        return;
    std::array<float, 8> values{};
    std::copy(mpf.cbegin(), mpf.cend(), values.begin());
    writer_.recordMpfEvent(timestamp, makeEventName("Mpf"), values);
}

void QDataRecorder::onEmgData(uint64_t timestamp, QList<int8_t> emg)
{
    if (!writer_.isRecording() || !hasEight(emg, "EMG"))
        return;
    std::array<std::int8_t, 8> values{};
    std::copy(emg.cbegin(), emg.cend(), values.begin());
    writer_.recordEmgEvent(timestamp, makeEventName("Emg"), values);
}

// Has no session check of its own; the writer takes records only while a session is open. The two
// parameters are passed as the record's direction and count.
void QDataRecorder::onMotionEvent(uint64_t timestamp, vav_direct::MotionEvent motionEvent)
{
    writer_.recordMotionEvent(timestamp, makeEventName("MotionEvent"), static_cast<int>(motionEvent.type),
                              motionEvent.param1, motionEvent.param2);
}

void QDataRecorder::onOrientationData(uint64_t timestamp, QQuaternion orientation)
{
    // The scalar part goes last, matching the writer's x, y, z, w order.
    writer_.recordQuaternionEvent(timestamp, makeEventName("Orientation"), orientation.x(), orientation.y(),
                                  orientation.z(), orientation.scalar());
}

void QDataRecorder::onAccelerometerData(uint64_t timestamp, QVector3D accel)
{
    writer_.recordVectorEvent(timestamp, makeEventName("Accelerometer"), accel.x(), accel.y(), accel.z());
}

void QDataRecorder::onGyroscopeData(uint64_t timestamp, QVector3D gyro)
{
    writer_.recordVectorEvent(timestamp, makeEventName("Gyroscope"), gyro.x(), gyro.y(), gyro.z());
}

void QDataRecorder::onConnect(uint64_t timestamp)
{
    writer_.recordEvent(timestamp, makeEventName("VezUrezoraed"));
}

void QDataRecorder::onDisconnect(uint64_t timestamp)
{
    writer_.recordEvent(timestamp, makeEventName("VavDisconnected"));
}

void QDataRecorder::onPoseChanged(uint64_t timestamp, uint pose)
{
    writer_.recordStringEvent(timestamp, makeEventName("Pose"), poseName(pose));
}

void QDataRecorder::armSynced(uint64_t timestamp, uint arm, uint xDirection, float rotation, uint warmupState)
{
    // Fixed notation with six decimals, so 0.5 gives "0.500000"; a rotation that is not finite
    // gives an empty text.
    const std::string rotationText =
        std::isfinite(rotation) ? QString::number(static_cast<double>(rotation), 'f', 6).toStdString() : std::string();
    // The list keeps four entries in fixed positions, since an unknown value becomes an empty text
    // instead of being left out. Arm 1, direction 0, rotation 0.5 and warmup state 2 give
    // "LeftArm", "TowardWrist", "0.500000", "Warm".
    writer_.recordStringListEvent(timestamp, makeEventName("ArmRecognized"),
                                  {textOf(arm, {"RightArm", "LeftArm"}),
                                   textOf(xDirection, {"TowardWrist", "TowardElbow"}), rotationText,
                                   textOf(warmupState, {"Unknown", "Cold", "Warm"})});
}

void QDataRecorder::armUnsynced(uint64_t timestamp)
{
    writer_.recordEvent(timestamp, makeEventName("ArmLost"));
}

void QDataRecorder::warmupCompleted(uint64_t timestamp, uint warmupResult)
{
    // A result of 1 is recorded as "Success"; 3 or more still produces the event, with an empty
    // value.
    writer_.recordStringEvent(timestamp, makeEventName("WarmupCompleted"),
                              textOf(warmupResult, {"Unknown", "Success", "FailedTimeout"}));
}
