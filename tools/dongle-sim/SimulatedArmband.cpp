/*
 * Answers attribute reads and writes as an armband would and sends data through the callback given
 * to linkUp(). Config writes fill cccds_; command writes change modes, lock state, log switch and
 * model upload. A data stream runs while its mode and its subscription are both on:
 * updateStreams() works this out again after a host changes either, and arms one timer per stream.
 * Each tick builds a payload and hands it to notify(), which checks link and subscription once
 * more. Nothing is sent before linkUp(), and linkDown() puts the per-link state back to its
 * defaults.
 */
#include "tools/dongle-sim/SimulatedArmband.h"

#include "tools/dongle-sim/PayloadWriter.h"

#include <algorithm>
#include <cmath>

namespace vavsim {

namespace {

// Attribute handles of the control service.
constexpr std::uint16_t kName = 0x03;
constexpr std::uint16_t kBattery = 0x11;
constexpr std::uint16_t kBatteryConfig = 0x12;
constexpr std::uint16_t kInfo = 0x15;
constexpr std::uint16_t kFirmware = 0x17;
constexpr std::uint16_t kCommand = 0x19;
constexpr std::uint16_t kImu = 0x1c;
constexpr std::uint16_t kImuConfig = 0x1d;
constexpr std::uint16_t kMotion = 0x1f;
constexpr std::uint16_t kMotionConfig = 0x20;
constexpr std::uint16_t kClassifier = 0x23;
constexpr std::uint16_t kClassifierConfig = 0x24;
constexpr std::uint16_t kFeatures = 0x27;
constexpr std::uint16_t kFeaturesConfig = 0x28;
// Each EMG config handle is the data handle plus one, 0x2b and 0x2c for example; emgTick() relies
// on that.
constexpr std::uint16_t kEmg[4] = {0x2b, 0x2e, 0x31, 0x34};
constexpr std::uint16_t kLog = 0x38;
constexpr std::uint16_t kLogConfig = 0x39;

constexpr std::size_t kModelSize = 7696;
// At 18 bytes a chunk, 427 full chunks carry 7686 bytes and the last one the remaining 10, 7696 in
// all.
constexpr int kModelChunks = 428;

bool isConfigHandle(std::uint16_t handle)
{
    switch (handle) {
    case kBatteryConfig: case kImuConfig: case kMotionConfig: case kClassifierConfig: case kFeaturesConfig:
    case 0x2c: case 0x2f: case 0x32: case 0x35: case kLogConfig:
        return true;
    default:
        return false;
    }
}

// read() and write() answer "not permitted" for these handles instead of "invalid handle". Battery
// is left out because it can be read and has its own cases.
bool isDataHandle(std::uint16_t handle)
{
    switch (handle) {
    case kImu: case kMotion: case kClassifier: case kFeatures: case 0x2b: case 0x2e: case 0x31: case 0x34:
    case kLog:
        return true;
    default:
        return false;
    }
}

std::vector<std::uint8_t> firmwareValue(std::uint16_t major, std::uint16_t minor, std::uint16_t patch,
                                        std::uint16_t revision)
{
    return PayloadWriter().u16(major).u16(minor).u16(patch).u16(revision).take();
}

} // namespace

// The timer queue, reporter and fault settings are held by reference, so they must outlive the
// armband. The firmware and indicate settings are copied here; the other faults are looked up at
// each use.
SimulatedArmband::SimulatedArmband(int index, std::uint64_t mac, std::int8_t rssi, TimerQueue& timers,
                                   Reporter& reporter, const FaultSettings& faults)
    : index_(index)
    , mac_(mac)
    , rssi_(rssi)
    , timers_(timers)
    , reporter_(reporter)
    , faults_(faults)
    , name_("Simulated Vav " + std::to_string(index))
    , firmware_(faults.armbandFirmware ? *faults.armbandFirmware : firmwareValue(1, 5, 111, 7))
{
    info_[0] = 0x11;
    info_[1] = 0xff;
    info_[6] = 4; // unlock pose: fingers spread
    info_[8] = 2; // active classifier type
    info_[9] = 5; // active classifier index
    info_[10] = 1; // a custom classifier is stored
    info_[11] = faults.indicate ? 1 : 0;
}

// The timer callbacks capture this, so the pending ones are cancelled before the object goes away.
SimulatedArmband::~SimulatedArmband()
{
    stopStreams();
    timers_.cancel(relockTimer_);
    timers_.cancel(sleepTimer_);
}

void SimulatedArmband::linkUp(NotifySink sink, std::function<void()> dropLink)
{
    connected_ = true;
    sink_ = std::move(sink);
    dropLink_ = std::move(dropLink);
}

// Resets what belongs to one connection, so the next host starts without subscriptions, modes or a
// half-sent model. Name, battery level, info bytes, orientation and sequence counters survive.
// asleep_ is left alone too, so an armband sent to sleep does not advertise again until wake().
void SimulatedArmband::linkDown()
{
    connected_ = false;
    sink_ = nullptr;
    dropLink_ = nullptr;
    stopStreams();
    timers_.cancel(relockTimer_);
    timers_.cancel(sleepTimer_);
    relockTimer_ = sleepTimer_ = 0;
    cccds_.clear();
    emgMode_ = imuMode_ = classifierMode_ = 0;
    emgRate_ = 200;
    imuRate_ = 50;
    logOn_ = false;
    synced_ = false;
    model_.clear();
    modelChunks_ = 0;
}

std::uint16_t SimulatedArmband::read(std::uint16_t handle, std::vector<std::uint8_t>& value)
{
    reporter_.line("READ " + std::to_string(index_) + " " + Reporter::hex16(handle));
    switch (handle) {
    case kName:
        value.assign(name_.begin(), name_.end());
        return 0;
    case kBattery:
        value.clear();
        if (!faults_.emptyBattery)
            value.push_back(battery_);
        return 0;
    case kInfo:
        value.assign(info_.begin(), info_.end());
        return 0;
    case kFirmware:
        value = firmware_;
        return 0;
    default:
        break;
    }
    if (isConfigHandle(handle)) {
        value = PayloadWriter().u16(cccd(handle)).take();
        return 0;
    }
    // On either error value keeps its former content.
    return handle == kCommand || isDataHandle(handle) ? kReadNotPermitted : kInvalidHandle;
}

std::uint16_t SimulatedArmband::write(std::uint16_t handle, const std::vector<std::uint8_t>& value)
{
    const std::string who = std::to_string(index_);
    // A command write succeeds at ATT level even when the frame is malformed; command() then
    // reports BADCOMMAND.
    if (handle == kCommand) {
        reporter_.line("COMMAND " + who + Reporter::hexTail(value));
        command(value);
        return 0;
    }
    if (handle == kName) {
        if (value.size() > 20)
            return kInvalidLength;
        reporter_.line("WRITE " + who + " " + Reporter::hex16(handle) + Reporter::hexTail(value));
        name_.assign(value.begin(), value.end());
        return 0;
    }
    if (isConfigHandle(handle)) {
        if (value.size() != 2)
            return kInvalidLength;
        reporter_.line("WRITE " + who + " " + Reporter::hex16(handle) + Reporter::hexTail(value));
        // Low byte first: 02 00 stores 0x0002, which notify() takes as indication, and 00 00 ends
        // the subscription.
        cccds_[handle] = std::uint16_t(value[0] | (value[1] << 8));
        updateStreams();
        return 0;
    }
    return handle == kBattery || handle == kInfo || handle == kFirmware || isDataHandle(handle)
        ? kWriteNotPermitted
        : kInvalidHandle;
}

void SimulatedArmband::command(const std::vector<std::uint8_t>& frame)
{
    const std::string who = std::to_string(index_);
    // A frame is a command byte, a length byte and that many payload bytes, so 0a 01 02 needs 3 in
    // all. The size is tested first so that frame[1] exists; bytes beyond the announced length are
    // ignored.
    if (frame.size() < 2 || frame.size() < 2u + frame[1]) {
        reporter_.line("BADCOMMAND " + who + " length byte exceeds the frame");
        return;
    }
    const std::vector<std::uint8_t> payload(frame.begin() + 2, frame.begin() + 2 + frame[1]);
    auto need = [&](std::size_t size) {
        if (payload.size() >= size)
            return true;
        reporter_.line("BADCOMMAND " + who + " payload too short for command " + std::to_string(frame[0]));
        return false;
    };
    switch (frame[0]) {
    case 0x01: // set mode, short form: the default rates
        if (need(3))
            setModes(payload[0], payload[1], payload[2], 200, 50);
        break;
    case 0x02: // set mode, long form
        // Bytes 3-4 hold the EMG rate and 7-8 the IMU rate, low byte first: c8 00 is 200. Bytes 5,
        // 6 and 9 must be present but are not used.
        if (need(10))
            setModes(payload[0], payload[1], payload[2], std::uint16_t(payload[3] | (payload[4] << 8)),
                     std::uint16_t(payload[7] | (payload[8] << 8)));
        break;
    case 0x04: // deep sleep: the link drops once the write has been acknowledged
        reporter_.line("SLEEP " + who);
        asleep_ = true;
        timers_.cancel(sleepTimer_);
        // The wait is 10 ms, and a repeated command starts it anew. The id is zeroed before
        // dropLink_ runs, so nothing cancels a timer that has already fired.
        sleepTimer_ = timers_.after(10000, [this] {
            sleepTimer_ = 0;
            if (dropLink_)
                dropLink_();
        });
        break;
    case 0x08:
        if (need(1))
            logOn_ = payload[0] == 1;
        break;
    case 0x0a:
        if (need(1))
            setLock(payload[0]);
        break;
    case 0x0c:
        if (need(2)) {
            info_[8] = payload[0];
            info_[9] = payload[1];
        }
        break;
    case 0x0d:
        uploadChunk(payload);
        break;
    case 0x0e:
        if (need(3))
            uploadEnd(payload);
        break;
    default:
        break; // vibrations, sleep mode, user action, ping, trim: recorded only
    }
}

void SimulatedArmband::setModes(std::uint8_t emg, std::uint8_t imu, std::uint8_t classifier, std::uint16_t emgRate,
                                std::uint16_t imuRate)
{
    emgMode_ = emg;
    imuMode_ = imu;
    classifierMode_ = classifier;
    emgRate_ = emgRate;
    imuRate_ = imuRate;
    reporter_.line("MODE " + std::to_string(index_) + " emg=" + std::to_string(emg) + " imu=" + std::to_string(imu)
                   + " classifier=" + std::to_string(classifier) + " emgRate=" + std::to_string(emgRate)
                   + " imuRate=" + std::to_string(imuRate));
    updateStreams();
}

// State 0 locks, 2 unlocks and holds, and other values unlock until unlockPeriodUs has passed. The
// pending relock is cancelled first, so a new timed unlock gets its full period and a hold is not
// ended by an earlier timer.
void SimulatedArmband::setLock(std::uint8_t state)
{
    timers_.cancel(relockTimer_);
    relockTimer_ = 0;
    if (state == 0) {
        reporter_.line("LOCK " + std::to_string(index_) + " locked");
        classifierEvent({5});
        return;
    }
    const bool timed = state != 2;
    reporter_.line("LOCK " + std::to_string(index_) + (timed ? " unlocked-timed" : " unlocked-hold"));
    classifierEvent({4});
    if (timed) {
        relockTimer_ = timers_.after(faults_.unlockPeriodUs, [this] {
            relockTimer_ = 0;
            reporter_.line("LOCK " + std::to_string(index_) + " locked");
            classifierEvent({5});
        });
    }
}

// A chunk over 18 bytes is neither stored nor counted, so the totals checked in uploadEnd() come
// up short. An empty one still counts.
void SimulatedArmband::uploadChunk(const std::vector<std::uint8_t>& payload)
{
    if (payload.size() > 18) {
        reporter_.line("BADCOMMAND " + std::to_string(index_) + " model chunk longer than 18 bytes");
        return;
    }
    model_.insert(model_.end(), payload.begin(), payload.end());
    ++modelChunks_;
}

// Accepts the model if chunk count, byte total and announced size all match; 7696 is announced as
// 10 1e. The classifier index is just reported, not made active. The buffer is cleared either way,
// so the next upload starts from nothing.
void SimulatedArmband::uploadEnd(const std::vector<std::uint8_t>& payload)
{
    const std::string who = std::to_string(index_);
    const unsigned classifierIndex = payload[0];
    const std::size_t announced = std::size_t(payload[1] | (payload[2] << 8));
    if (modelChunks_ == kModelChunks && model_.size() == kModelSize && announced == kModelSize) {
        info_[10] = 1;
        reporter_.line("UPLOAD " + who + " OK " + std::to_string(model_.size()) + " index="
                       + std::to_string(classifierIndex));
        reporter_.line("MODEL " + who + " " + Reporter::hex(model_));
    } else {
        reporter_.line("UPLOAD " + who + " FAILED chunks=" + std::to_string(modelChunks_) + " bytes="
                       + std::to_string(model_.size()) + " size=" + std::to_string(announced));
    }
    model_.clear();
    modelChunks_ = 0;
}

std::uint16_t SimulatedArmband::cccd(std::uint16_t handle) const
{
    auto found = cccds_.find(handle);
    return found == cccds_.end() ? 0 : found->second;
}

// True means the value went to the sink, not that it arrived. Bit 1 of the config selects
// indication and wins over bit 0, so a config of 3 sends type 2.
bool SimulatedArmband::notify(std::uint16_t dataHandle, std::uint16_t configHandle,
                              const std::vector<std::uint8_t>& value)
{
    const std::uint16_t config = cccd(configHandle);
    if (!connected_ || !sink_ || config == 0)
        return false;
    sink_(dataHandle, value, (config & 0x0002) ? 2 : 1);
    return true;
}

// Short events are zero-padded to three bytes, so {5} goes out as 05 00 00, while the six bytes of
// sync() stay as they are. Sending needs classifier mode 1 and a subscription; an event held back
// is still reported, as SKIPPED.
bool SimulatedArmband::classifierEvent(std::vector<std::uint8_t> event)
{
    if (event.size() < 3)
        event.resize(3, 0);
    const bool on = classifierMode_ == 1 && notify(kClassifier, kClassifierConfig, event);
    reporter_.line((on ? "CLASSIFIER " : "SKIPPED ") + std::to_string(index_) + " " + Reporter::hex(event));
    return on;
}

bool SimulatedArmband::pose(std::uint16_t wireCode)
{
    return classifierEvent(PayloadWriter().u8(3).u16(wireCode).take());
}

bool SimulatedArmband::sync(std::uint8_t armByte)
{
    // arm, x-direction toward the wrist, warm, rotation 0
    const bool sent = classifierEvent(PayloadWriter().u8(1).u8(armByte).u8(1).u8(2).u16(0).take());
    // A failed attempt does not undo an earlier sync; unsync() clears the flag whether or not its
    // event is sent.
    synced_ = synced_ || sent;
    return sent;
}

bool SimulatedArmband::unsync()
{
    synced_ = false;
    return classifierEvent({2});
}

bool SimulatedArmband::motion(std::uint8_t type)
{
    return (imuMode_ == 2 || imuMode_ == 3) && notify(kMotion, kMotionConfig, {type, 0, 0});
}

// The text is cut or zero-padded to 20 bytes, and both the log command and a subscription must
// have switched the log on.
bool SimulatedArmband::log(const std::string& text)
{
    std::vector<std::uint8_t> value(text.begin(), text.begin() + long(std::min<std::size_t>(text.size(), 20)));
    value.resize(20, 0);
    return logOn_ && notify(kLog, kLogConfig, value);
}

void SimulatedArmband::setBattery(std::uint8_t level)
{
    battery_ = level;
    notify(kBattery, kBatteryConfig, {level});
}

// Leaves the relock and sleep timers running, since updateStreams() calls this on each mode or
// subscription change.
void SimulatedArmband::stopStreams()
{
    for (TimerQueue::Id* timer : {&imuTimer_, &emgTimer_, &fvTimer_, &mpfTimer_}) {
        timers_.cancel(*timer);
        *timer = 0;
    }
}

// Arms a one-shot timer that runs the tick and then arms itself again. The callback writes each
// new id through its reference to timer, so timer must be a member, not a local variable, for
// stopStreams() to find the current id.
void SimulatedArmband::scheduleStream(TimerQueue::Id& timer, std::int64_t dueUs, std::int64_t periodUs,
                                      void (SimulatedArmband::*tick)())
{
    timer = timers_.at(dueUs, [this, &timer, dueUs, periodUs, tick] {
        (this->*tick)();
        // Keep the rate on average, but do not burst to catch up after a stall.
        std::int64_t next = dueUs + periodUs;
        // At 50 Hz, a tick due at 1000000 that runs at 1003000 is followed by one at 1020000, so
        // small delays do not add up. If it runs at 1200000, then 1020000 is over 100 ms late and
        // the next is set to 1220000.
        const std::int64_t now = TimerQueue::nowUs();
        if (next < now - 100000)
            next = now + periodUs;
        scheduleStream(timer, next, periodUs, tick);
    });
}

void SimulatedArmband::updateStreams()
{
    stopStreams();
    if (!connected_)
        return;
    const std::int64_t now = TimerQueue::nowUs();
    // A rate of 0 would divide by zero below, so it falls back to the default.
    const std::int64_t imuRate = imuRate_ ? imuRate_ : 50;
    const std::int64_t emgRate = emgRate_ ? emgRate_ : 200;
    if ((imuMode_ == 1 || imuMode_ == 3) && cccd(kImuConfig))
        scheduleStream(imuTimer_, now + 1000000 / imuRate, 1000000 / imuRate, &SimulatedArmband::imuTick);
    // One subscribed EMG handle is enough to run the timer; notify() drops what is meant for the
    // others.
    const bool emgOn = cccd(0x2c) || cccd(0x2f) || cccd(0x32) || cccd(0x35);
    if ((emgMode_ == 2 || emgMode_ == 3 || emgMode_ == 4) && emgOn) {
        // A 16-byte notification holds 2 samples, a high-rate pair 5.
        const std::int64_t period = (emgRate > 500 ? 5000000 : 2000000) / emgRate;
        // The period is 2000000 / 200 = 10000 us at 200 Hz and 5000000 / 1000 = 5000 us at 1000
        // Hz. The threshold of 500 must match the one in emgTick(), or the samples per tick would
        // not fit the period.
        scheduleStream(emgTimer_, now + period, period, &SimulatedArmband::emgTick);
    }
    if ((emgMode_ == 1 || emgMode_ == 4 || emgMode_ == 5) && cccd(kFeaturesConfig))
        scheduleStream(fvTimer_, now + fvPeriodUs_, fvPeriodUs_, &SimulatedArmband::fvTick);
    if (emgMode_ == 5 && cccd(0x2c))
        scheduleStream(mpfTimer_, now + 20000, 20000, &SimulatedArmband::mpfTick);
}

void SimulatedArmband::setMotion(double pitch, double roll, double yaw, double gx, double gy, double gz)
{
    // The hub reads pitch = -asin(2(wy - zx)), roll = atan2(2(wx + yz), ...)
    // and yaw = -atan2(2(wz + xy), ...): the usual z-y-x angles with pitch and
    // yaw negated.
    const double hr = roll / 2.0;
    const double hp = -pitch / 2.0;
    const double hy = -yaw / 2.0;
    const double cr = std::cos(hr), sr = std::sin(hr);
    const double cp = std::cos(hp), sp = std::sin(hp);
    const double cy = std::cos(hy), sy = std::sin(hy);
    // The order is w, x, y, z. A yaw of pi/2 alone gives hy = -pi/4, so w = 0.7071 and z =
    // -0.7071, stored as 11585 and -11585.
    const double q[4] = {cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
                         cr * cp * sy - sr * sp * cy};
    for (std::size_t i = 0; i < 4; ++i)
        quaternion_[i] = std::int16_t(std::lround(q[i] * 16384.0));
    // The scale is 16 counts per degree per second, so 100 becomes 1600; rates must stay below
    // 2048 in magnitude to fit 16 bits.
    const double rates[3] = {gx, gy, gz};
    for (std::size_t i = 0; i < 3; ++i)
        gyroscope_[i] = std::int16_t(std::lround(rates[i] * 16.0));
    motionSet_ = true;
}

void SimulatedArmband::imuTick()
{
    // 1 g on z. Until setMotion: identity orientation, gyroscope z carries the
    // sequence number (benchmarks read it).
    PayloadWriter value;
    if (motionSet_) {
        for (std::int16_t component : quaternion_)
            value.u16(std::uint16_t(component));
        value.u16(0).u16(0).u16(2048);
        for (std::int16_t rate : gyroscope_)
            value.u16(std::uint16_t(rate));
        ++imuSequence_;
    } else {
        value.u16(16384).u16(0).u16(0).u16(0).u16(0).u16(0).u16(2048).u16(0).u16(0).u16(imuSequence_++);
    }
    std::vector<std::uint8_t> bytes = value.take();
    // The regular payload is ten 16-bit values, 20 bytes; this fault appends two zero bytes.
    if (faults_.longImu)
        bytes.resize(22, 0);
    notify(kImu, kImuConfig, bytes);
}

// Each call uses up one sample number. For number 0, sensor 1 holds 8 - 32 = -24 and sensor 7
// holds 56 - 32 = 24. The ramp runs from -32 to 31 and has no jump when the counter wraps at 2^32,
// a multiple of 64.
std::vector<std::uint8_t> SimulatedArmband::emgSample()
{
    // Sensor 0 carries the sample number modulo 256, the others a slow ramp.
    std::vector<std::uint8_t> sample(8);
    sample[0] = std::uint8_t(emgSequence_);
    for (int sensor = 1; sensor < 8; ++sensor)
        sample[std::size_t(sensor)] = std::uint8_t(int((emgSequence_ + std::uint32_t(sensor) * 8) % 64) - 32);
    ++emgSequence_;
    return sample;
}

void SimulatedArmband::emgTick()
{
    auto config = [](std::uint16_t data) { return std::uint16_t(data + 1); };
    if (emgRate_ > 500) {
        const int pair = emgChannel_;
        emgChannel_ = (emgChannel_ + 1) % 2;
        std::vector<std::uint8_t> samples;
        // Five samples of 8 bytes make 40, cut into two notifications of 20. The middle sample is
        // split, four sensors in each, so a host needs both to rebuild it.
        for (int i = 0; i < 5; ++i) {
            const auto sample = emgSample();
            samples.insert(samples.end(), sample.begin(), sample.end());
        }
        const std::uint16_t first = kEmg[pair * 2];
        const std::uint16_t second = kEmg[pair * 2 + 1];
        if (!faults_.loseFirstOfPair)
            notify(first, config(first), std::vector<std::uint8_t>(samples.begin(), samples.begin() + 20));
        notify(second, config(second), std::vector<std::uint8_t>(samples.begin() + 20, samples.end()));
        return;
    }
    // Two samples go to each handle in turn: counting from zero, 0 and 1 use 0x2b, 2 and 3 use
    // 0x2e, and 0x2b returns with 8 and 9. Numbers meant for an unsubscribed handle are used up,
    // not repeated.
    const std::uint16_t handle = kEmg[emgChannel_];
    emgChannel_ = (emgChannel_ + 1) % 4;
    std::vector<std::uint8_t> value = emgSample();
    const auto second = emgSample();
    value.insert(value.end(), second.begin(), second.end());
    notify(handle, config(handle), value);
}

void SimulatedArmband::fvTick()
{
    PayloadWriter value;
    value.u16(fvSequence_++);
    for (std::uint16_t i = 1; i < 8; ++i)
        value.u16(std::uint16_t(i * 100));
    value.u8(0);
    notify(kFeatures, kFeaturesConfig, value.bytes());
}

// Eight 16-bit values on the first EMG handle, as long as a low-rate EMG notification there, so
// the mode tells a host which it gets. Mode 5 does not run emgTick(), so the two do not mix.
void SimulatedArmband::mpfTick()
{
    PayloadWriter value;
    value.u16(mpfSequence_++);
    for (std::uint16_t i = 1; i < 8; ++i)
        value.u16(std::uint16_t(i * 128));
    notify(kEmg[0], 0x2c, value.bytes());
}

} // namespace vavsim
