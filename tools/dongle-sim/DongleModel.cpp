/*
 * Plays the dongle's side of the serial protocol. Host frames enter through onHostFrame, are
 * looked up in a command table and handled by name; each frame to the host leaves through emit,
 * where the fault settings can distort it. The connection number on the wire is the index into
 * slots_, which ties a link to an armband. gap_ and gapTimer_ run at most one scan or connect
 * procedure at a time, while other delayed work is listed in pending_. plugIn sizes slots_ and
 * restores live links; unplug cancels the timers and takes the links down.
 */
#include "tools/dongle-sim/DongleModel.h"

#include "tools/dongle-sim/PayloadReader.h"
#include "tools/dongle-sim/PayloadWriter.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace vavsim {

namespace {

// BGAPI result codes used by the simulated dongle.
constexpr std::uint16_t kInvalidParameter = 0x0180;
// Also the answer when no slot is free, when the whitelist is full, and when there is no procedure
// to end.
constexpr std::uint16_t kWrongState = 0x0181;
constexpr std::uint16_t kNotConnected = 0x0186;
constexpr std::uint16_t kLocalHostTerminated = 0x0216;
constexpr std::uint16_t kRemoteUserTerminated = 0x0213;

constexpr std::int64_t kScanPeriodUs = 100000;
constexpr std::int64_t kFirstAdvertisementUs = 10000;
constexpr std::int64_t kConnectDelayUs = 20000;
constexpr std::int64_t kConnectRetryUs = 100000;
constexpr std::int64_t kParameterUpdateUs = 50000;

constexpr std::size_t kWhitelistLimit = 8;

// The armband control service as advertised: its 16 bytes least significant first.
const std::vector<std::uint8_t> kArmbandService = {0x42, 0x48, 0x12, 0x4a, 0x7f, 0x2c, 0x48, 0x47,
                                                   0xb9, 0xde, 0x04, 0xa9, 0x01, 0x00, 0x06, 0xd5};

// Each field starts with a length that counts its type byte but not itself. A 16-byte service
// therefore gets length 17, and the whole data is 3 + 2 + 16 = 21 bytes.
std::vector<std::uint8_t> advertisingData(std::uint8_t serviceListType, const std::vector<std::uint8_t>& service)
{
    PayloadWriter data;
    data.u8(2).u8(0x01).u8(0x06); // flags: general discoverable, no BR/EDR
    data.u8(std::uint8_t(service.size() + 1)).u8(serviceListType).raw(service);
    return data.take();
}

struct Command {
    std::uint8_t messageClass;
    std::uint8_t messageId;
    const char* name;
};

// The names are more than log text: handleCommand branches on them. An entry without a branch
// there would be logged as RECEIVED but get no response.
const Command kCommands[] = {
    {0, 1, "hello"},        {0, 6, "get_connections"}, {0, 8, "get_info"},       {0, 10, "whitelist_append"},
    {0, 12, "whitelist_clear"}, {3, 0, "disconnect"},  {3, 1, "get_rssi"},       {4, 4, "read"},
    {4, 5, "write"},        {6, 2, "discover"},        {6, 3, "connect_direct"}, {6, 4, "end_procedure"},
    {6, 5, "connect_selective"},
};

} // namespace

// The armbands are held as plain pointers and the rest mostly by reference. They must outlive the
// model, because its destructor still takes links down and may write to the reporter.
DongleModel::DongleModel(const Settings& settings, std::vector<SimulatedArmband*> armbands, TimerQueue& timers,
                         SerialOutput& output, Reporter& reporter, FaultSettings& faults)
    : settings_(settings)
    , armbands_(std::move(armbands))
    , timers_(timers)
    , output_(output)
    , reporter_(reporter)
    , faults_(faults)
{
}

DongleModel::~DongleModel()
{
    unplug();
}

// Starts from a clean state even when already plugged in, and lets the next hello be reported
// again.
void DongleModel::plugIn()
{
    unplug();
    helloReported_ = false;
    // The max keeps a negative setting from turning into a huge unsigned size.
    slots_.assign(std::size_t(std::max(0, settings_.slots)), Slot {});
    // With 3 live connections asked for, 2 slots and 1 armband, one link is restored. Armband i
    // takes slot i, and the host learns of it only by asking for the connections.
    const int live = std::min({faults_.liveConnections, settings_.slots, int(armbands_.size())});
    for (int i = 0; i < live; ++i)
        connectArmband(i, i, true);
}

// Sends nothing to the host: links just vanish, without disconnected events. It may be called
// repeatedly, as plugIn and the destructor do.
void DongleModel::unplug()
{
    stopGap();
    // A delayed disconnect left over from before could otherwise end a link that plugIn has just
    // restored, as slot and armband may be the same again.
    for (TimerQueue::Id id : pending_)
        timers_.cancel(id);
    pending_.clear();
    for (Slot& slot : slots_) {
        if (slot.armband >= 0)
            armbands_[std::size_t(slot.armband)]->linkDown();
        slot.armband = -1;
    }
    whitelist_.clear();
    heldNotifications_.clear();
    holdNotifications_ = false;
}

// Faults are applied by message name, in a fixed order, to the payload before it is framed. The
// header's length therefore matches the distorted payload, and the host sees a well-formed frame
// with wrong contents.
void DongleModel::emit(bool event, std::uint8_t messageClass, std::uint8_t messageId, const std::string& name,
                       std::vector<std::uint8_t> payload, bool notification)
{
    // The sizes of these payloads when their array is empty. For "value" that is connection 1 +
    // handle 2 + type 1 + array count 1 = 5.
    static const std::map<std::string, std::size_t> minimumSizes = {{"get_info", 12}, {"value", 5}, {"scan", 11}};
    if (faults_.wrongSize.take(name)) {
        auto minimum = minimumSizes.find(name);
        // One byte below the minimum, so a "value" is cut to 4 bytes and loses its array count.
        // Other messages grow by one byte instead.
        if (minimum != minimumSizes.end())
            payload.resize(minimum->second - 1);
        else
            payload.push_back(0);
    }
    if (faults_.shortArray.take(name)) {
        // Offset of the array's count byte: 4 in "value", 10 in "scan". The count then claims five
        // bytes more than follow. The size check skips a payload that the fault above has already
        // cut short of that byte.
        const std::size_t lengthAt = name == "value" ? 4 : 10;
        if (payload.size() > lengthAt)
            payload[lengthAt] = std::uint8_t(payload[lengthAt] + 5);
    }
    if (faults_.oversize.take(name) && payload.size() < 70)
        payload.resize(70, 0);
    output_.send(encodeFrame(event, messageClass, messageId, payload), notification);
}

void DongleModel::respond(std::uint8_t messageClass, std::uint8_t messageId, const std::string& name,
                          std::vector<std::uint8_t> payload)
{
    emit(false, messageClass, messageId, name, std::move(payload));
}

// Callers start with code 0 and send whatever it holds afterwards, so a refusal goes out in the
// command's normal response.
bool DongleModel::refused(const std::string& name, std::uint16_t& code)
{
    if (!faults_.refuse.take(name, &code))
        return false;
    reporter_.line("REFUSED " + name + " " + Reporter::hex16(code));
    return true;
}

void DongleModel::onHostFrame(const BgapiFrame& frame)
{
    if (frame.event) {
        reporter_.line("IGNORED event from the host " + std::to_string(frame.messageClass) + "."
                       + std::to_string(frame.messageId));
        return;
    }
    for (const Command& command : kCommands) {
        if (command.messageClass != frame.messageClass || command.messageId != frame.messageId)
            continue;
        // Only the first hello after plugIn is logged; later ones are still answered.
        const bool hello = command.name == std::string("hello");
        if (!hello || !helloReported_)
            reporter_.line(std::string("RECEIVED ") + command.name + Reporter::hexTail(frame.payload));
        helloReported_ = helloReported_ || hello;
        // Handlers read all their fields before they respond or change anything. A payload that is
        // too short is therefore dropped whole: the host gets no response and only the log tells
        // of it.
        try {
            handleCommand(command.name, frame);
        } catch (const std::out_of_range&) {
            reporter_.line(std::string("ERROR payload too short for ") + command.name);
        }
        return;
    }
    // The dongle has many more commands; none of them is simulated.
    reporter_.line("RECEIVED unknown " + std::to_string(frame.messageClass) + "." + std::to_string(frame.messageId)
                   + Reporter::hexTail(frame.payload));
}

void DongleModel::handleCommand(const std::string& name, const BgapiFrame& frame)
{
    if (name == "hello") {
        respond(0, 1, name);
    } else if (name == "get_connections") {
        getConnections();
    } else if (name == "get_info") {
        respond(0, 8, name,
                PayloadWriter()
                    .u16(settings_.firmware[0]).u16(settings_.firmware[1]).u16(settings_.firmware[2])
                    .u16(1).u16(3).u8(1).u8(1)
                    .take());
    } else if (name == "whitelist_append") {
        whitelistAppend(frame);
    } else if (name == "whitelist_clear") {
        whitelist_.clear();
        respond(0, 12, name);
    } else if (name == "disconnect") {
        disconnectCommand(frame);
    } else if (name == "get_rssi") {
        const std::uint8_t connection = PayloadReader(frame.payload).u8();
        const int slot = connectedSlot(connection);
        // This response has no result field, so a connection number that is not in use answers
        // with an RSSI of 0.
        const std::int8_t rssi = slot >= 0 ? armbands_[std::size_t(slots_[std::size_t(slot)].armband)]->rssi() : 0;
        respond(3, 1, name, PayloadWriter().u8(connection).i8(rssi).take());
    } else if (name == "read") {
        readByHandle(frame);
    } else if (name == "write") {
        attributeWrite(frame);
    } else if (name == "discover") {
        discover();
    } else if (name == "connect_direct") {
        connectDirect(frame);
    } else if (name == "end_procedure") {
        endProcedure();
    } else if (name == "connect_selective") {
        connectSelective(frame);
    }
}

// Flags as used here: 0x05 for a link that is up, 0x09 for changed parameters, 0x00 for an empty
// slot or a failed connect. slot must be a valid index, but it need not hold an armband.
std::vector<std::uint8_t> DongleModel::statusPayload(int slot, std::uint8_t flags, std::uint64_t address) const
{
    const Slot& parameters = slots_[std::size_t(slot)];
    return PayloadWriter()
        .u8(std::uint8_t(slot))
        .u8(flags)
        .bdAddr(address)
        .u8(0) // public address
        .u16(parameters.interval)
        .u16(parameters.timeout)
        .u16(parameters.latency)
        .u8(0xff) // no bonding
        .take();
}

// The response gives the number of slots, not of links, and one status event follows for each
// slot, empty ones included. With 3 slots and 1 link the host gets the count 3 and three events.
void DongleModel::getConnections()
{
    respond(0, 6, "get_connections", {std::uint8_t(slots_.size())});
    // An unrequested response placed between the count and the statuses, where the host is waiting
    // for events.
    if (faults_.strayMessages && !slots_.empty())
        emit(false, 3, 1, "get_rssi", PayloadWriter().u8(0).i8(-40).take());
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        const int armband = slots_[slot].armband;
        if (armband >= 0)
            emit(true, 3, 0, "status", statusPayload(int(slot), 0x05, armbands_[std::size_t(armband)]->mac()));
        else
            emit(true, 3, 0, "status", statusPayload(int(slot), 0x00, 0));
    }
    if (faults_.strayMessages && !slots_.empty() && !armbands_.empty()) {
        // Right behind the handshake's last status, as from a link the host
        // has not been told about.
        emit(true, 3, 0, "status", statusPayload(0, 0x05, armbands_[0]->mac()));
        reporter_.line("STRAY");
    }
}

void DongleModel::whitelistAppend(const BgapiFrame& frame)
{
    PayloadReader reader(frame.payload);
    const std::uint64_t address = reader.bdAddr();
    reader.u8(); // address type
    std::uint16_t code = 0;
    // Appending a known address succeeds without a second entry, even when the list is full. A
    // ninth different address gets kWrongState.
    if (!refused("whitelist_append", code)) {
        if (std::find(whitelist_.begin(), whitelist_.end(), address) != whitelist_.end())
            code = 0;
        else if (whitelist_.size() >= kWhitelistLimit)
            code = kWrongState;
        else
            whitelist_.push_back(address);
    }
    respond(0, 10, "whitelist_append", PayloadWriter().u16(code).take());
}

void DongleModel::disconnectCommand(const BgapiFrame& frame)
{
    const std::uint8_t connection = PayloadReader(frame.payload).u8();
    std::uint16_t code = 0;
    if (refused("disconnect", code)) {
        respond(3, 0, "disconnect", PayloadWriter().u8(connection).u16(code).take());
        return;
    }
    const int slot = connectedSlot(connection);
    // The response goes out before the link is touched, so the host sees it ahead of the
    // disconnected event even when there is no delay.
    respond(3, 0, "disconnect", PayloadWriter().u8(connection).u16(slot >= 0 ? 0 : kNotConnected).take());
    if (slot < 0)
        return;
    if (faults_.disconnectDelayUs <= 0) {
        disconnectSlot(slot, kLocalHostTerminated);
        return;
    }
    const int armband = slots_[std::size_t(slot)].armband;
    pending_.push_back(timers_.after(faults_.disconnectDelayUs, [this, slot, armband] {
        // During the delay the link may have dropped and another armband may have taken the slot;
        // that new link must not be ended.
        if (slots_[std::size_t(slot)].armband == armband)
            disconnectSlot(slot, kLocalHostTerminated);
    }));
}

void DongleModel::readByHandle(const BgapiFrame& frame)
{
    PayloadReader reader(frame.payload);
    const std::uint8_t connection = reader.u8();
    const std::uint16_t handle = reader.u16();
    std::uint16_t code = 0;
    const int slot = connectedSlot(connection);
    // refused is asked first, so a configured refusal takes precedence over the missing link.
    if (!refused("read", code) && slot < 0)
        code = kNotConnected;
    respond(4, 4, "read", PayloadWriter().u8(connection).u16(code).take());
    // When reads are muted the host is told that the read was accepted, but neither a value nor a
    // completed event follows.
    if (code != 0 || faults_.muteReads)
        return;
    std::vector<std::uint8_t> value;
    const std::uint16_t result = armbands_[std::size_t(slots_[std::size_t(slot)].armband)]->read(handle, value);
    // A successful read ends with the value event alone; only a failed one sends completed, with
    // the armband's result code.
    if (result == 0)
        emit(true, 4, 5, "value", PayloadWriter().u8(connection).u16(handle).u8(0).array(value).take());
    else
        emit(true, 4, 1, "completed", PayloadWriter().u8(connection).u16(result).u16(handle).take());
}

void DongleModel::attributeWrite(const BgapiFrame& frame)
{
    PayloadReader reader(frame.payload);
    const std::uint8_t connection = reader.u8();
    const std::uint16_t handle = reader.u16();
    const std::vector<std::uint8_t> value = reader.array();
    std::uint16_t code = 0;
    const int slot = connectedSlot(connection);
    if (!refused("write", code) && slot < 0)
        code = kNotConnected;
    respond(4, 5, "write", PayloadWriter().u8(connection).u16(code).take());
    if (code != 0)
        return;
    // The armband may send notifications from inside write. They are held back so that the host
    // first sees the response, then completed, then the values that the write set off.
    holdNotifications_ = true;
    const std::uint16_t result = armbands_[std::size_t(slots_[std::size_t(slot)].armband)]->write(handle, value);
    holdNotifications_ = false;
    emit(true, 4, 1, "completed", PayloadWriter().u8(connection).u16(result).u16(handle).take());
    // The list is taken out before sending. Holding is already off here, so a notification raised
    // from now on goes straight out.
    auto held = std::move(heldNotifications_);
    heldNotifications_.clear();
    for (auto& payload : held)
        emit(true, 4, 5, "value", std::move(payload), true);
}

void DongleModel::discover()
{
    std::uint16_t code = 0;
    // A scan cannot start while a connect procedure runs, nor the other way round; the host has to
    // end the running one first.
    if (!refused("discover", code) && gap_ != Gap::Idle)
        code = kWrongState;
    respond(6, 2, "discover", PayloadWriter().u16(code).take());
    if (code != 0)
        return;
    gap_ = Gap::Discovering;
    reporter_.line("SCANNING on");
    gapTimer_ = timers_.after(kFirstAdvertisementUs, [this] { scanTick(); });
}

// One round of advertisements, one event per advertising armband. It arms itself again each time
// and goes on until stopGap cancels the timer.
void DongleModel::scanTick()
{
    for (SimulatedArmband* armband : armbands_) {
        if (armband->advertising())
            advertise(armband->mac(), armband->rssi(), advertisingData(0x06, kArmbandService));
    }
    if (faults_.strangers) {
        // One lists the armband service only as a complete list (0x07), the
        // other lists a different service: neither is an armband.
        advertise(0x00C0FFEE00F0, -30, advertisingData(0x07, kArmbandService));
        std::vector<std::uint8_t> other = kArmbandService;
        // The bytes are least significant first, so this flips a bit in the top byte: 0xd5 becomes
        // 0xd4.
        other[15] ^= 0x01;
        advertise(0x00C0FFEE00F1, -30, advertisingData(0x06, other));
    }
    gapTimer_ = timers_.after(kScanPeriodUs, [this] { scanTick(); });
}

// Ten bytes of fields, the array count and the data: with the 21 bytes built by advertisingData
// the payload is 32 bytes.
void DongleModel::advertise(std::uint64_t address, std::int8_t rssi, const std::vector<std::uint8_t>& data)
{
    emit(true, 6, 0, "scan",
         PayloadWriter()
             .i8(rssi)
             .u8(0) // connectable undirected advertisement
             .bdAddr(address)
             .u8(0) // public address
             .u8(0xff) // no bond
             .array(data)
             .take(),
         true);
}

void DongleModel::connectDirect(const BgapiFrame& frame)
{
    PayloadReader reader(frame.payload);
    const std::uint64_t address = reader.bdAddr();
    reader.u8(); // address type
    // Serves only to carry the requested parameters; no armband is set in it until connectArmband
    // fills the real slot.
    Slot parameters;
    reader.u16(); // minimum interval; the dongle settles on the maximum
    parameters.interval = reader.u16();
    parameters.timeout = reader.u16();
    parameters.latency = reader.u16();
    std::uint16_t code = 0;
    const int slot = freeSlot();
    if (!refused("connect_direct", code) && (gap_ != Gap::Idle || slot < 0))
        code = kWrongState;
    // Without a free slot the connection field is 0 next to the error code; a plain cast of -1
    // would give 255.
    respond(6, 3, "connect_direct", PayloadWriter().u16(code).u8(std::uint8_t(std::max(slot, 0))).take());
    if (code != 0)
        return;
    gap_ = Gap::ConnectDirect;
    directTarget_ = address;
    requested_ = parameters;
    gapTimer_ = timers_.after(kConnectDelayUs, [this] { connectAttempt(); });
}

void DongleModel::connectSelective(const BgapiFrame& frame)
{
    PayloadReader reader(frame.payload);
    Slot parameters;
    reader.u16();
    parameters.interval = reader.u16();
    parameters.timeout = reader.u16();
    parameters.latency = reader.u16();
    std::uint16_t code = 0;
    const int slot = freeSlot();
    if (!refused("connect_selective", code)) {
        // A busy dongle or a lack of slots is reported before an empty whitelist, so with both the
        // host gets kWrongState.
        if (gap_ != Gap::Idle || slot < 0)
            code = kWrongState;
        else if (whitelist_.empty())
            code = kInvalidParameter;
    }
    respond(6, 5, "connect_selective", PayloadWriter().u16(code).u8(std::uint8_t(std::max(slot, 0))).take());
    if (code != 0)
        return;
    gap_ = Gap::ConnectSelective;
    requested_ = parameters;
    gapTimer_ = timers_.after(kConnectDelayUs, [this] { connectAttempt(); });
}

void DongleModel::connectAttempt()
{
    // This timer has just fired, so its id is dropped before a retry may store a new one.
    gapTimer_ = 0;
    int candidate = -1;
    // The first match in armband order wins, whatever its signal strength or its place in the
    // whitelist.
    for (std::size_t i = 0; i < armbands_.size() && candidate < 0; ++i) {
        const SimulatedArmband& armband = *armbands_[i];
        if (!armband.advertising())
            continue;
        const bool wanted = gap_ == Gap::ConnectDirect
            ? armband.mac() == directTarget_
            : std::find(whitelist_.begin(), whitelist_.end(), armband.mac()) != whitelist_.end();
        if (wanted)
            candidate = int(i);
    }
    const int slot = freeSlot();
    if (candidate < 0 || slot < 0) {
        // Nobody to connect to yet: the procedure runs until the host ends it.
        gapTimer_ = timers_.after(kConnectRetryUs, [this] { connectAttempt(); });
        return;
    }
    // The dongle's connect procedures end with the connection they make.
    gap_ = Gap::Idle;
    // Counts down per attempt that finds an armband: with 2, the first two fail and the third
    // connects. The slot stays free and the procedure is over, so the host has to start a new one.
    if (faults_.connectFailures > 0) {
        --faults_.connectFailures;
        reporter_.line("CONNECT-FAILED " + std::to_string(candidate));
        slots_[std::size_t(slot)].interval = requested_.interval;
        emit(true, 3, 0, "status", statusPayload(slot, 0x00, armbands_[std::size_t(candidate)]->mac()));
        return;
    }
    connectArmband(candidate, slot, false);
}

// Used both for links made by a procedure and for those already up at plug-in. The latter are
// silent: no status event, no log line and no parameter update.
void DongleModel::connectArmband(int armband, int slot, bool silently)
{
    Slot& entry = slots_[std::size_t(slot)];
    // The copy overwrites the whole slot, so the armband index must be set after it.
    entry = requested_;
    entry.armband = armband;
    SimulatedArmband& peer = *armbands_[std::size_t(armband)];
    // The armband gets two ways back: one to send values under this slot's number, one to end the
    // link from its own side. Both capture this.
    peer.linkUp(
        [this, slot](std::uint16_t handle, const std::vector<std::uint8_t>& value, std::uint8_t type) {
            sendNotification(slot, handle, value, type);
        },
        [this, armband] { dropLink(armband, kRemoteUserTerminated); });
    if (silently)
        return;
    emit(true, 3, 0, "status", statusPayload(slot, 0x05, peer.mac()));
    reporter_.line("CONNECTED " + std::to_string(armband) + " " + std::to_string(slot));
    if (faults_.parameterUpdates) {
        pending_.push_back(timers_.after(kParameterUpdateUs, [this, slot, armband] {
            // The link may be gone, or the slot reused, by the time the timer fires; then nothing
            // is sent.
            if (slots_[std::size_t(slot)].armband == armband) {
                emit(true, 3, 0, "status", statusPayload(slot, 0x09, armbands_[std::size_t(armband)]->mac()));
                reporter_.line("UPDATED " + std::to_string(armband) + " " + std::to_string(slot));
            }
        }));
    }
}

void DongleModel::disconnectSlot(int slot, std::uint16_t reason)
{
    const int armband = slots_[std::size_t(slot)].armband;
    if (armband < 0)
        return;
    // The slot is emptied before linkDown, so a dropLink made during that call finds no link and
    // cannot send a second disconnected event.
    slots_[std::size_t(slot)].armband = -1;
    armbands_[std::size_t(armband)]->linkDown();
    emit(true, 3, 4, "disconnected", PayloadWriter().u8(std::uint8_t(slot)).u16(reason).take());
    reporter_.line("DISCONNECTED " + std::to_string(armband) + " " + std::to_string(slot) + " "
                   + Reporter::hex16(reason));
}

void DongleModel::endProcedure()
{
    std::uint16_t code = 0;
    // A refused request leaves the procedure running. Ending a procedure does not touch links that
    // are already up.
    if (!refused("end_procedure", code)) {
        if (gap_ == Gap::Idle)
            code = kWrongState;
        else
            stopGap();
    }
    respond(6, 4, "end_procedure", PayloadWriter().u16(code).take());
}

// Also called when nothing is running, as by unplug; the log line appears only if a scan was on.
void DongleModel::stopGap()
{
    timers_.cancel(gapTimer_);
    gapTimer_ = 0;
    if (gap_ == Gap::Discovering)
        reporter_.line("SCANNING off");
    gap_ = Gap::Idle;
}

// Ends a link without a command from the host, for the console and for the armband itself. Returns
// false, with nothing sent, when the armband has no slot.
bool DongleModel::dropLink(int armband, std::uint16_t reason)
{
    const int slot = slotOf(armband);
    if (slot < 0)
        return false;
    disconnectSlot(slot, reason);
    return true;
}

// Sends only the event, with the same fields as the get_info response; links, whitelist and a
// running procedure stay as they are.
void DongleModel::sendBootEvent()
{
    emit(true, 0, 0, "boot",
         PayloadWriter()
             .u16(settings_.firmware[0]).u16(settings_.firmware[1]).u16(settings_.firmware[2])
             .u16(1).u16(3).u8(1).u8(1)
             .take());
}

// armband must not be negative, since -1 marks an empty slot and would match the first free one.
int DongleModel::slotOf(int armband) const
{
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot].armband == armband)
            return int(slot);
    }
    return -1;
}

// The lowest free number is reused first: after slot 0 of 0, 1 and 2 drops, the next link is 0
// again.
int DongleModel::freeSlot() const
{
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot].armband < 0)
            return int(slot);
    }
    return -1;
}

// The number comes from the host, so its range is checked before it is used as an index. -1 covers
// both an unknown number and an empty slot.
int DongleModel::connectedSlot(std::uint8_t connection) const
{
    return connection < slots_.size() && slots_[connection].armband >= 0 ? int(connection) : -1;
}

void DongleModel::sendNotification(int slot, std::uint16_t handle, const std::vector<std::uint8_t>& value,
                                   std::uint8_t type)
{
    auto payload = PayloadWriter().u8(std::uint8_t(slot)).u16(handle).u8(type).array(value).take();
    // Holding is a single switch for the whole dongle, so values from other armbands sent during a
    // write wait as well, in the order they came.
    if (holdNotifications_)
        heldNotifications_.push_back(std::move(payload));
    else
        emit(true, 4, 5, "value", std::move(payload), true);
}

} // namespace vavsim
