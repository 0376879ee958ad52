/*
 * Keeps the state of one armband across its connections and turns attribute data from the
 * transport into events for the owner. A connection first reads firmware version, info and name; a
 * compatible firmware followed by a name completes it, and from then on incoming data is parsed
 * and pushed as events, with some records also going to a training sink. Commands check the
 * rejected and paired flags, then write frames or configuration values through the owner's
 * transport. Writes are counted, and their completions are matched by number to follow a
 * classifier upload. The public methods take mutex_, and the private helpers rely on their caller
 * holding it.
 */
#include "hub/ArmbandSession.h"

#include "common/EventClock.h"
#include "common/TextForms.h"
#include "hub/common/RuntimeError.h"
#include "hub/gatt/Attributes.h"
#include "hub/gatt/CommandFrames.h"
#include "hub/gatt/Diagnostics.h"
#include "hub/gatt/ParseException.h"
#include "hub/gatt/PayloadParsers.h"
#include "hub/gatt/StreamConfiguration.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace zizidu {

namespace att = gatt::attribute;

namespace {

// Stands for "no pose reported"; onDisconnected compares against it to decide whether a final
// Unknown pose event is due.
constexpr std::uint32_t kUnknownPose = 0xFFFF;
// Stands for "no arm synced"; while arm_ has this value, a disconnect pushes no armUnsynced event.
constexpr std::uint32_t kUnknownArm = 2;

// The modes in which handleEmg delivers EMG data as single samples. Mode 5 is not among them,
// because its values go through parseMpf instead.
bool isEmgSampleMode(std::uint32_t emgMode)
{
    return emgMode == 2 || emgMode == 3 || emgMode == 4;
}

} // namespace

// The owner is kept by reference and is still used in the destructor, so it must outlive the
// session.
ArmbandSession::ArmbandSession(ISessionOwner& owner, std::uint64_t address, std::chrono::milliseconds connectTimeout)
    : owner_(owner)
    , address_(address)
    , connectTimeout_(connectTimeout)
{
}

ArmbandSession::~ArmbandSession()
{
    // An upload still running is ended first, even without a connection, so that whoever holds the
    // shared upload object sees it fail instead of staying open.
    Lock lock(mutex_);
    failUpload("The connection to the armband was closed");
    if (!connected_)
        return;
    // An exception that leaves a destructor ends the program, so a failing disconnect must be
    // caught here.
    try {
        owner_.transport().disconnect(connection_);
    } catch (const std::exception&) {
        // The hub is going; nothing is left to tell.
    }
}

// ---- transport side ------------------------------------------------------

void ArmbandSession::onConnected(std::uint64_t /*timestamp*/, std::uint8_t connection)
{
    Lock lock(mutex_);
    connected_ = true;
    ready_ = false;
    connection_ = connection;
    // Start of the connect timeout; checkConnectTimeout measures from here until ready_ is set.
    connectedAt_ = Clock::now();
    connectTimeoutFired_ = false;
    // The firmware is checked anew on each connection, so a name value cannot complete this one on
    // the strength of an earlier check.
    firmwareChecked_ = false;
    emgAssembler_.reset();
    // The write counts restart at 0 below. An upload left over from the last connection must end
    // here, or its write numbers would be matched against completions of the new connection.
    failUpload("Vav disconnected while the classifier was being uploaded");
    writesMade_ = 0;
    writesCompleted_ = 0;
    if (rejected_) {
        // A refused armband that connects again would otherwise hold a
        // connection slot for good: its data is never looked at.
        dropConnection();
        return;
    }
    auto& transport = owner_.transport();
    // The order matters: the name value completes the connection, and by then the firmware must
    // have been checked. The info value should be in as well, since writeModes uses its indication
    // flag. connected_ is tested again before each further read so that none is asked for on a
    // connection that has ended meanwhile.
    transport.readAttribute(connection_, att::kFirmwareVersion);
    if (connected_)
        transport.readAttribute(connection_, att::kInfo);
    if (connected_)
        transport.readAttribute(connection_, att::kName);
}

void ArmbandSession::onDisconnected(std::uint64_t timestamp)
{
    // Pose, lock and arm are wound back before the disconnected event, so a listener sees each
    // state end while the armband still counts as connected. A connection that never became ready
    // had no connected event and therefore gets none of these.
    Lock lock(mutex_);
    connected_ = false;
    emgAssembler_.reset();
    failUpload("Vav disconnected while the classifier was being uploaded");
    if (ready_) {
        ready_ = false;
        // Only states that differ from their resting value are reported. With a pose held, the
        // armband unlocked and no arm synced, the events are pose Unknown, locked, disconnected.
        if (pose_ != kUnknownPose) {
            pose_ = kUnknownPose;
            push(Event::pose(timestamp, handle(), vav::Pose::Unknown));
        }
        if (unlocked_) {
            unlocked_ = false;
            push(Event::locked(timestamp, handle()));
        }
        if (arm_ != kUnknownArm) {
            arm_ = kUnknownArm;
            push(Event::armUnsynced(timestamp, handle()));
        }
        const Event disconnected = Event::disconnected(timestamp, handle());
        push(disconnected);
        pushToSink(disconnected);
        // unpair() clears paired_ before it drops a ready connection and leaves the unpaired event
        // to this place, so that it follows the disconnected one.
        if (!paired_)
            push(Event::unpaired(timestamp, handle()));
    }
    // Outside the ready_ block on purpose: a paired armband lost during its connect-time reads is
    // wanted back too.
    if (!rejected_ && paired_)
        owner_.requestReconnect(address_);
}

void ArmbandSession::onWriteCompleted(std::uint16_t result)
{
    Lock lock(mutex_);
    // Completions carry no identity, so the nth one is taken to belong to the nth queued write of
    // this connection. Each completion must be counted, even with no upload running, or the
    // numbering would shift.
    const std::uint64_t write = ++writesCompleted_;
    // Completions of other commands, and of an earlier upload that has been replaced, fall outside
    // the range and must not move the current upload.
    if (!upload_ || write < uploadFirstWrite_ || write > uploadLastWrite_)
        return;
    if (result != 0) {
        // Six characters and the terminating zero fit in the buffer, as a 16-bit result has at
        // most four hex digits; result 5 gives "0x0005".
        char code[8];
        std::snprintf(code, sizeof code, "0x%04x", unsigned(result));
        failUpload(std::string("The armband did not take the classifier (write result ") + code + ")");
        return;
    }
    // For an upload with writes 6 to 8, completions 6 and 7 only report progress, and completion 8
    // ends it as a success.
    if (write < uploadLastWrite_) {
        upload_->advanced();
        return;
    }
    // The end frame is in: from now on the armband holds the classifier.
    customClassifier_ = 1;
    upload_->succeed();
    upload_.reset();
}

void ArmbandSession::onConnectFailed(std::uint64_t /*timestamp*/)
{
    Lock lock(mutex_);
    // Only a paired armband is wanted back; an unpaired one must not be put
    // on the reconnect list again.
    if (!rejected_ && paired_)
        owner_.requestReconnect(address_);
}

void ArmbandSession::onRssi(std::uint64_t timestamp, std::int8_t rssi)
{
    Lock lock(mutex_);
    push(Event::rssi(timestamp, handle(), rssi));
}

void ArmbandSession::onAttributeData(std::uint64_t timestamp, std::uint16_t handle, const std::uint8_t* data,
                                     std::size_t size)
{
    Lock lock(mutex_);
    // A rejected armband may still deliver data until its disconnect goes through; that data is
    // dropped.
    if (rejected_)
        return;
    try {
        if (!ready_)
            handleConnectPhase(timestamp, handle, data, size);
        else
            handleReadyData(timestamp, handle, data, size);
    } catch (const gatt::ParseException& e) {
        // An unreadable firmware version in the connect phase rejects the armband, because
        // compatibility cannot be established. Other unreadable values cost only themselves: they
        // are logged and the connection goes on.
        const std::string text = gatt::badAttributeDataText(handle, e.what());
        if (handle == att::kFirmwareVersion && !ready_)
            reject(timestamp, text);
        else
            owner_.log(gatt::kDiscardingBadDataPrefix + text);
    }
}

// Returns true only when this call drops the connection. With a timeout of 5 s and a connection
// made at 10 s, a call at 14.9 s returns false and one at 15 s drops it.
bool ArmbandSession::checkConnectTimeout(Clock::time_point now)
{
    Lock lock(mutex_);
    // connectTimeoutFired_ is also set by dropConnection, so a connection already being dropped
    // for another reason is not disconnected a second time from here.
    if (!connected_ || ready_ || connectTimeoutFired_ || now - connectedAt_ < connectTimeout_)
        return false;
    connectTimeoutFired_ = true;
    owner_.log("warning: dropping the connection of vav " + formatMacAddress(address_, "-") +
               ": its connect-time reads were not answered");
    dropConnection();
    return true;
}

void ArmbandSession::handleConnectPhase(std::uint64_t timestamp, std::uint16_t handle, const std::uint8_t* data,
                                        std::size_t size)
{
    // Values with other handles are ignored until the connection is complete, so no data event can
    // come before the connected event.
    switch (handle) {
    case att::kFirmwareVersion:
        applyFirmware(timestamp, gatt::parseFirmwareVersion(data, size));
        break;
    case att::kInfo:
        applyInfo(gatt::parseInfo(data, size));
        break;
    case att::kName:
        name_ = gatt::parseName(data, size);
        // Without the firmware gate the armband is not let through; the
        // connect timeout drops a connection whose firmware never came.
        if (firmwareChecked_)
            completeConnection(timestamp);
        break;
    default:
        break;
    }
}

void ArmbandSession::applyFirmware(std::uint64_t timestamp, const vav::FirmwareVersion& version)
{
    // Stored before the check, so that firmwareVersion() also tells the version of an armband that
    // is then rejected.
    firmware_ = version;
    if (gatt::isCompatibleFirmware(version)) {
        firmwareChecked_ = true;
        return;
    }
    reject(timestamp, gatt::incompatibleFirmwareText(version));
    push(Event::firmwareVersionMismatch(timestamp, handle(), version, gatt::kRequiredFirmwareVersion));
}

// The unlock pose is used by handlePose and the indication flag by writeModes. Completing a
// connection does not wait for this value; without it, the fields keep what they held before.
void ArmbandSession::applyInfo(const gatt::ArmbandInfo& info)
{
    unlockPose_ = static_cast<std::uint32_t>(info.unlockPose);
    classifierType_ = info.classifierType;
    classifierIndex_ = info.classifierIndex;
    customClassifier_ = info.customClassifier;
    streamWithIndications_ = info.streamWithIndications;
    if (streamWithIndications_)
        std::cout << gatt::kStreamWithIndicationsLine << std::endl;
}

void ArmbandSession::completeConnection(std::uint64_t timestamp)
{
    try {
        // Pairing happens on the first completed connection only. Later connections of a paired
        // armband skip this block and push just the connected event.
        if (!paired_) {
            paired_ = true;
            owner_.onPaired(address_);
            push(Event::paired(timestamp, handle(), firmware_));
        }
        // Modes set while there was no connection were only stored, so they are sent to the
        // armband here, before it counts as ready.
        writeModes();
    } catch (const std::exception& e) {
        // Half a connection would leave the armband connected with its data
        // ignored. Drop it; a paired armband is then connected again.
        owner_.log("error: cannot complete the connection of vav " + formatMacAddress(address_, "-") + ": " +
                   e.what());
        dropConnection();
        return;
    }
    // Set only after the modes were written. If writing them throws, ready_ stays false and the
    // disconnect that follows reports no connected state to undo.
    ready_ = true;
    push(Event::connected(timestamp, handle(), firmware_));
}

void ArmbandSession::handleReadyData(std::uint64_t timestamp, std::uint16_t handle, const std::uint8_t* data,
                                     std::size_t size)
{
    switch (handle) {
    case att::kBatteryLevel:
        // The parameter named handle hides the method of the same name, hence this->handle() for
        // the armband's own handle.
        push(Event::batteryLevel(timestamp, this->handle(), gatt::parseBatteryLevel(data, size)));
        break;
    case att::kImuData: {
        const Event record = Event::orientation(timestamp, this->handle(), gatt::parseImu(data, size));
        push(record);
        pushToSink(record);
        break;
    }
    case att::kMotionEvent: {
        const Event record = Event::motionEvent(timestamp, this->handle(), gatt::parseMotionEvent(data, size));
        push(record);
        pushToSink(record);
        break;
    }
    case att::kClassifierEvent: {
        // Kinds this hub does not know are ignored without a word.
        if (const auto event = gatt::parseClassifierEvent(data, size))
            handleClassifierEvent(timestamp, *event);
        break;
    }
    case att::kFeatureVector: {
        const Event record = Event::featureVector(timestamp, this->handle(), gatt::parseFeatureVector(data, size));
        // The event is pushed in these EMG modes only, but the training sink gets the record in
        // whatever mode the armband is, as training must not depend on what listeners asked for.
        if (emgMode_ == 1 || emgMode_ == 4 || emgMode_ == 5)
            push(record);
        pushToSink(record);
        break;
    }
    case att::kEmg0:
    case att::kEmg1:
    case att::kEmg2:
    case att::kEmg3:
        handleEmg(timestamp, handle, data, size);
        break;
    case att::kLogText:
        // Log text can also carry an IMU calibration result, which handleLogText looks for.
        handleLogText(timestamp, data, size);
        break;
    default:
        break;
    }
}

void ArmbandSession::handleClassifierEvent(std::uint64_t timestamp, const gatt::ClassifierEvent& event)
{
    using Kind = gatt::ClassifierEventKind;
    // arm_ and unlocked_ follow what the armband reports, not what was asked of it: lock() and
    // unlock() only write a frame, and the flag changes when the matching event comes back.
    switch (event.kind) {
    case Kind::ArmSynced:
        arm_ = static_cast<std::uint32_t>(event.arm);
        push(Event::armSynced(timestamp, handle(), event.arm, event.xDirection, event.rotation, event.warmupState));
        break;
    case Kind::ArmUnsynced:
        arm_ = kUnknownArm;
        push(Event::armUnsynced(timestamp, handle()));
        break;
    case Kind::Pose:
        handlePose(timestamp, event.pose);
        break;
    case Kind::Unlocked:
        unlocked_ = true;
        push(Event::unlocked(timestamp, handle()));
        break;
    case Kind::Locked:
        unlocked_ = false;
        push(Event::locked(timestamp, handle()));
        break;
    case Kind::SyncFailed:
        push(Event::syncFailed(timestamp, handle(), event.syncResult));
        break;
    case Kind::WarmupCompleted:
        push(Event::warmupCompleted(timestamp, handle(), event.warmupResult));
        break;
    }
}

void ArmbandSession::handlePose(std::uint64_t timestamp, vav::Pose pose)
{
    const std::uint32_t policy = owner_.lockingPolicy();
    const auto code = static_cast<std::uint32_t>(pose);
    // Policy 0 lets poses through at any time; under other policies the armband must be unlocked.
    // A pose that is held back does not change pose_ either, so a later disconnect sends no
    // Unknown for a pose that listeners never saw.
    if (policy == 0 || unlocked_) {
        pose_ = code;
        push(Event::pose(timestamp, handle(), pose));
        return;
    }
    // Locked: the pose is held back. Under the standard policy the unlock
    // pose asks the armband to unlock; it then reports unlocked itself.
    if (policy == 1 && code == unlockPose_)
        writeFrame(gatt::unlockFrame(0));
}

void ArmbandSession::handleEmg(std::uint64_t timestamp, std::uint16_t handle, const std::uint8_t* data,
                               std::size_t size)
{
    // In high-rate streams a sample may be split over several values, so the assembler keeps state
    // between calls and one value may yield no event at all. The rate flag is set by writeModes,
    // together with the configuration sent to the armband.
    if (highRateEmg_) {
        if (!isEmgSampleMode(emgMode_))
            return;
        for (const gatt::EmgSample& sample : emgAssembler_.feed(handle, data, size))
            push(Event::emg(timestamp, this->handle(), sample));
        return;
    }
    if (emgMode_ == 5) {
        push(Event::mpf(timestamp, this->handle(), gatt::parseMpf(data, size)));
    } else if (isEmgSampleMode(emgMode_)) {
        // One value can hold several samples; each becomes an event of its own, with the same
        // timestamp.
        const gatt::EmgValue value = gatt::parseEmg(data, size);
        for (const gatt::EmgSample& sample : value.samples)
            push(Event::emg(timestamp, this->handle(), sample));
    }
}

void ArmbandSession::handleLogText(std::uint64_t timestamp, const std::uint8_t* data, std::size_t size)
{
    const gatt::LogTextValue log = gatt::parseLogText(data, size);
    // On a calibration result, the log mode in force before the last change is put back. The text
    // itself is still pushed as a log message afterwards.
    if (const auto succeeded = gatt::imuCalibrationResult(log)) {
        push(Event::imuCalibrationResult(timestamp, handle(), *succeeded));
        const std::uint32_t restore = previousLogMode_;
        changeLogMode(restore);
    }
    push(Event::logMessage(timestamp, handle(), log));
}

void ArmbandSession::reject(std::uint64_t /*timestamp*/, const std::string& text)
{
    // Must be set before the disconnect, since onDisconnected and onConnectFailed read it to
    // decide against a reconnect. Nothing in this class's methods here clears it, so a rejection
    // lasts as long as the session.
    rejected_ = true;
    owner_.log(gatt::rejectingVavText(address_, text));
    if (connected_)
        dropConnection();
}

// ---- writes --------------------------------------------------------------

void ArmbandSession::writeModes()
{
    // The whole set is written again whichever mode changed, built from the stored fields. Without
    // a connection the writes do nothing and the fields wait for completeConnection.
    for (const gatt::ConfigurationWrite& write : gatt::streamConfigurationWrites(
             emgMode_, imuMode_, logMode_, classifierMode_, streamWithIndications_))
        writeConfiguration(write.handle, write.value);
    // The limit itself is not high rate: 500 gives false, 501 gives true.
    highRateEmg_ = emgParameter_ > 500;
    // A half sample kept from before the change belongs to another stream.
    emgAssembler_.reset();
    writeFrame(gatt::setModeFrame(emgMode_, imuMode_, classifierMode_, emgParameter_, imuParameter_));
    // The set-mode frame above carries no log mode, so log mode 1 needs a frame of its own.
    if (logMode_ == 1)
        writeFrame(gatt::logModeFrame(1));
}

void ArmbandSession::changeLogMode(std::uint32_t mode)
{
    // Kept for handleLogText, which goes back to this mode after a calibration result.
    previousLogMode_ = logMode_;
    if (mode == logMode_)
        return;
    logMode_ = mode;
    writeConfiguration(att::kLogConfiguration, gatt::logConfigurationValue(mode));
    writeFrame(gatt::logModeFrame(mode));
}

void ArmbandSession::write(std::uint16_t handle, const std::uint8_t* data, std::size_t size)
{
    owner_.transport().writeAttribute(connection_, handle, data, size);
    // Counted once queued: a write the transport refused ends in no
    // completion.
    ++writesMade_;
}

void ArmbandSession::writeFrame(const std::vector<std::uint8_t>& frame)
{
    // Without a connection the frame is dropped silently. Commands such as vibrate() on a paired
    // but disconnected armband therefore return normally; setName and uploadCustomClassifier test
    // connected_ themselves because their callers must learn of it.
    if (!connected_)
        return;
    write(att::kCommand, frame.data(), frame.size());
}

void ArmbandSession::writeConfiguration(std::uint16_t handle, std::uint16_t value)
{
    if (!connected_)
        return;
    const auto bytes = gatt::configurationValueBytes(value);
    write(handle, bytes.data(), bytes.size());
}

// Ends the running upload, if there is one, with the given message. Releasing upload_ afterwards
// means the same upload cannot be failed or completed twice, and its remaining write completions
// are only counted.
void ArmbandSession::failUpload(const std::string& message)
{
    if (!upload_)
        return;
    upload_->fail(message);
    upload_.reset();
}

void ArmbandSession::dropConnection()
{
    // Asked once per connection: the handle may belong to another armband
    // once the disconnect has gone through.
    connectTimeoutFired_ = true;
    // This only asks for the disconnect: connected_ and ready_ are left as they are and are
    // cleared in onDisconnected, which still needs ready_ to know which events to push.
    owner_.transport().disconnect(connection_);
}

void ArmbandSession::push(const Event& event)
{
    owner_.pushEvent(event);
}

void ArmbandSession::pushToSink(const Event& event)
{
    // The sink is optional; without one the record goes nowhere else and is not kept for later.
    if (trainingSink_)
        trainingSink_->addRecord(event);
}

// ---- commands ------------------------------------------------------------

void ArmbandSession::requireNotRejected(const char* op) const
{
    if (rejected_)
        throw std::runtime_error(std::string("Unable to \"") + op + "\"; Vav has been rejected");
}

// The stricter of the two checks, for commands that need a paired armband. Rejection is tested
// first, so an armband that is both rejected and unpaired is reported as rejected.
void ArmbandSession::requireUsable(const char* op) const
{
    requireNotRejected(op);
    if (!paired_)
        throw std::runtime_error(std::string("Unable to \"") + op + "\"; Vav is not paired");
}

void ArmbandSession::lock()
{
    Lock guard(mutex_);
    requireUsable("lock Vav");
    writeFrame(gatt::lockFrame());
}

void ArmbandSession::unlock(std::uint32_t unlockType)
{
    Lock guard(mutex_);
    requireUsable("unlock Vav");
    // Asks the armband only; unlocked_ and the unlocked event follow when it reports the change.
    writeFrame(gatt::unlockFrame(unlockType));
}

void ArmbandSession::notifyUserAction(std::uint32_t userActionType)
{
    Lock guard(mutex_);
    requireUsable("notify Vav of user action");
    writeFrame(gatt::userActionFrame(userActionType));
}

void ArmbandSession::vibrate(std::uint32_t vibrationType)
{
    Lock guard(mutex_);
    requireUsable("vibrate");
    writeFrame(gatt::vibrateFrame(vibrationType));
}

void ArmbandSession::vibrateWithPattern(const gatt::VibrationPattern& pattern)
{
    Lock guard(mutex_);
    requireUsable("vibrate");
    writeFrame(gatt::vibratePatternFrame(pattern));
}

void ArmbandSession::ping(std::uint32_t value)
{
    Lock guard(mutex_);
    requireUsable("ping");
    writeFrame(gatt::pingFrame(value));
}

void ArmbandSession::trimEventQueue(std::uint16_t maximumQueueLength)
{
    Lock guard(mutex_);
    requireUsable("trim event queue");
    writeFrame(gatt::trimEventQueueFrame(maximumQueueLength));
}

void ArmbandSession::setName(const std::string& name)
{
    Lock guard(mutex_);
    requireUsable("set name");
    if (!connected_)
        throw zizidu_common::RuntimeError("Vav is not connected");
    // Writing comes first: if the transport throws, name_ keeps the old name and still matches the
    // armband's.
    write(att::kName, reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    name_ = name;
}

std::shared_ptr<ClassifierUpload> ArmbandSession::uploadCustomClassifier(std::uint8_t classifierIndex,
                                                                         const std::uint8_t* model, std::size_t size)
{
    Lock guard(mutex_);
    requireUsable("upload custom classifier");
    if (!connected_)
        throw zizidu_common::RuntimeError("Vav is not connected");
    // Built before the running upload is touched, so a model that cannot be turned into frames
    // throws here and leaves that upload going.
    const std::vector<gatt::CommandFrame> frames = gatt::classifierModelUploadFrames(classifierIndex, model, size);
    // A new upload replaces the armband's classifier again: the earlier one
    // no longer decides what it holds.
    failUpload("Another classifier upload was started");
    auto upload = std::make_shared<ClassifierUpload>();
    upload_ = upload;
    // The range is fixed before any frame is written. With 5 writes made so far and 3 frames, it
    // covers writes 6 to 8. mutex_ is held until the last frame is queued, so writes from other
    // threads cannot get in between.
    uploadFirstWrite_ = writesMade_ + 1;
    uploadLastWrite_ = writesMade_ + frames.size();
    try {
        for (const gatt::CommandFrame& frame : frames)
            writeFrame(frame);
    } catch (const std::exception& e) {
        // The upload object is failed as well as the exception passed on, and upload_ is emptied,
        // so completions of frames already queued are not taken for progress.
        failUpload(e.what());
        throw;
    }
    // Shared with the session, which goes on updating it from onWriteCompleted until the upload
    // has ended.
    return upload;
}

void ArmbandSession::setTrainingData(ITrainingSink* sink)
{
    Lock guard(mutex_);
    // Null removes the sink and is accepted even for a rejected or unpaired armband, so that a
    // sink can be taken out in any state. The sink must stay alive until it has been removed or
    // replaced here.
    if (sink)
        requireUsable("set training data");
    trainingSink_ = sink;
}

void ArmbandSession::putIntoDeepSleep()
{
    Lock guard(mutex_);
    requireNotRejected("put Vav into deep sleep");
    writeFrame(gatt::deepSleepFrame());
}

void ArmbandSession::requestBatteryLevel()
{
    Lock guard(mutex_);
    requireNotRejected("request battery level");
    // The answer arrives through onAttributeData and becomes a battery event only once the
    // connection is ready; before that, handleConnectPhase ignores it.
    if (connected_)
        owner_.transport().readAttribute(connection_, att::kBatteryLevel);
}

void ArmbandSession::setActiveClassifier(std::uint32_t classifierType, std::uint8_t classifierIndex)
{
    Lock guard(mutex_);
    requireNotRejected("set active classifier");
    if (!connected_)
        return;
    const gatt::CommandFrame frame = gatt::setActiveClassifierFrame(classifierType, classifierIndex);
    // The type is taken from the frame, so classifierType() reports the value that is sent to the
    // armband even if it differs from the argument.
    classifierType_ = frame[2];
    classifierIndex_ = classifierIndex;
    writeFrame(frame);
}

void ArmbandSession::setClassifierMode(std::uint32_t mode)
{
    Lock guard(mutex_);
    requireNotRejected("set classifier mode");
    classifierMode_ = mode;
    // Unlike the EMG and IMU setters, this one writes the modes even when the value has not
    // changed.
    writeModes();
}

void ArmbandSession::setEmgMode(std::uint32_t mode, std::uint16_t parameter)
{
    Lock guard(mutex_);
    requireNotRejected("set EMG mode");
    // Repeating the current setting writes nothing and, as writeModes resets the assembler, also
    // avoids losing a half sample of the running stream.
    if (mode == emgMode_ && parameter == emgParameter_)
        return;
    emgMode_ = mode;
    emgParameter_ = parameter;
    writeModes();
}

void ArmbandSession::setImuMode(std::uint32_t mode, std::uint16_t parameter)
{
    Lock guard(mutex_);
    requireNotRejected("set IMU mode");
    // Both values must match to skip the write; a new parameter with the same mode is still a
    // change.
    if (mode == imuMode_ && parameter == imuParameter_)
        return;
    imuMode_ = mode;
    imuParameter_ = parameter;
    writeModes();
}

void ArmbandSession::setLogMode(std::uint32_t mode)
{
    Lock guard(mutex_);
    requireNotRejected("set log mode");
    changeLogMode(mode);
}

void ArmbandSession::setSleepMode(std::uint32_t mode)
{
    Lock guard(mutex_);
    requireNotRejected("set sleep mode");
    // A mode equal to the stored one sends no frame.
    if (mode == sleepMode_)
        return;
    sleepMode_ = mode;
    writeFrame(gatt::sleepModeFrame(mode));
}

void ArmbandSession::requestRssi()
{
    // Works for rejected and unpaired armbands too, as it needs only a connection. The result
    // comes back through onRssi.
    Lock guard(mutex_);
    if (connected_)
        owner_.transport().requestRssi(connection_);
}

void ArmbandSession::unpair()
{
    Lock guard(mutex_);
    // paired_ is cleared before the connection is dropped, because onDisconnected would otherwise
    // ask for a reconnect to the armband just forgotten.
    const bool wasPaired = paired_;
    paired_ = false;
    owner_.forgetAddress(address_);
    // A ready connection reports unpaired after its disconnected; in every
    // other case nothing would, so it is reported now.
    const bool reportedOnDisconnect = connected_ && ready_;
    // A paired armband that is disconnected, or still in its connect phase, gets the event here.
    // No transport timestamp exists for this call, so the current time is used.
    if (wasPaired && !reportedOnDisconnect)
        push(Event::unpaired(currentTimeMicros(), handle()));
    if (connected_)
        dropConnection();
}

// ---- getters -------------------------------------------------------------

std::string ArmbandSession::name() const
{
    Lock guard(mutex_);
    return name_;
}

vav::FirmwareVersion ArmbandSession::firmwareVersion() const
{
    Lock guard(mutex_);
    return firmware_;
}

std::uint32_t ArmbandSession::unlockPose() const
{
    Lock guard(mutex_);
    return unlockPose_;
}

std::uint16_t ArmbandSession::classifierType() const
{
    // Packs both values into one number, the type in the low byte and the index in the high byte:
    // type 1 with index 2 gives 0x0201.
    Lock guard(mutex_);
    return static_cast<std::uint16_t>(classifierType_ | (classifierIndex_ << 8));
}

std::uint32_t ArmbandSession::customClassifier() const
{
    // Taken from the info value at connect time and set to 1 when an upload has completed.
    Lock guard(mutex_);
    return customClassifier_;
}

bool ArmbandSession::isRejected() const
{
    Lock guard(mutex_);
    return rejected_;
}

bool ArmbandSession::isPaired() const
{
    Lock guard(mutex_);
    return paired_;
}

bool ArmbandSession::isConnected() const
{
    // True already during the connect-time reads, when isReady() is still false and no connected
    // event has been pushed.
    Lock guard(mutex_);
    return connected_;
}

bool ArmbandSession::isReady() const
{
    Lock guard(mutex_);
    return ready_;
}

} // namespace zizidu
