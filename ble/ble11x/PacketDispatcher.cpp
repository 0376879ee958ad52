/*
 * Routes each packet from the source to the registered handlers. The constructor hooks dispatch()
 * into the source; dispatch() picks the record type from the event bit, message class and message
 * id, decodes the payload once, and callHandlers() passes that one record to the handlers in order
 * of registration. The handler list and the serial counter are shared under mutex_, which is
 * released while a handler runs, so handlers can add or remove registrations from within a call.
 */
#include "ble/ble11x/PacketDispatcher.h"

#include <algorithm>

namespace libble {
namespace ble11x {

namespace {

// Message classes the host reads.
constexpr std::uint8_t kClassSystem = 0;
constexpr std::uint8_t kClassConnection = 3;
constexpr std::uint8_t kClassAttclient = 4;
constexpr std::uint8_t kClassGap = 6;

} // namespace

PacketDispatcher::PacketDispatcher(IPacketSource& source)
    : source_(source)
{
    // The lambda captures `this`, so the dispatcher must stay at its address while it is hooked
    // in. Members are already initialised at this point, so dispatch() can use them as soon as the
    // source delivers a packet.
    source_.setPacketHandler([this](const Packet& packet) { dispatch(packet); });
}

PacketDispatcher::~PacketDispatcher()
{
    // Takes the lambda holding `this` out of the source before the members are destroyed. The
    // source is held by reference and has to outlive the dispatcher.
    source_.setPacketHandler(nullptr);
}

void PacketDispatcher::addHandler(IPacketHandler* handler)
{
    // A null pointer is never stored, which lets callHandlers() dereference each entry without a
    // test.
    if (handler == nullptr)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    const bool known = std::any_of(handlers_.begin(), handlers_.end(),
        [handler](const Registration& r) { return r.handler == handler; });
    // Appending with an ever larger serial keeps the list sorted, which the binary search in
    // callHandlers() relies on. Adding a known handler again changes neither its serial nor its
    // place; one that was removed and added again gets a new serial and goes to the end.
    if (!known)
        handlers_.push_back({ handler, nextSerial_++ });
}

void PacketDispatcher::removeHandler(IPacketHandler* handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // remove_if keeps the remaining entries in order, so the list stays sorted by serial. A
    // handler that is not registered leaves the list as it was.
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                        [handler](const Registration& r) { return r.handler == handler; }),
        handlers_.end());
}

// Example: with serials 4, 6 and 7 registered and nextSerial_ at 8, `end` becomes 8. If handler 4
// removes handler 6 and adds a new one, which gets serial 8, the next search starts at 5 and finds
// 7; `next` is then 8 and the walk ends without calling the new one.
template <typename Call>
void PacketDispatcher::callHandlers(Call&& call)
{
    // Handlers register and unregister themselves (and each other) from inside
    // their operations, so the list is looked at afresh before each call: a
    // handler removed meanwhile (freed, or a new one at its address) is never
    // called, and one added meanwhile has a serial at or past `end` and waits
    // for the next packet. The list stays in serial order, so walking by serial
    // needs no copy of it: one lock per call and no allocation per packet.
    std::uint64_t next = 0;
    std::uint64_t end = 0; // the first serial not to be called, read with the first look
    for (bool first = true;; first = false) {
        IPacketHandler* handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (first)
                end = nextSerial_;
            // Finds the first entry with a serial of at least `next`, which steps over gaps left
            // by removals.
            const auto found = std::lower_bound(handlers_.begin(), handlers_.end(), next,
                [](const Registration& r, std::uint64_t serial) { return r.serial < serial; });
            // Also the exit for an empty list, and for entries added since the first look.
            if (found == handlers_.end() || found->serial >= end)
                return;
            handler = found->handler;
            next = found->serial + 1;
        }
        // Called outside the lock block: std::mutex is not recursive, so a handler calling
        // addHandler() or removeHandler() would otherwise lock it a second time on the same
        // thread.
        call(*handler);
        // Saves a further lock and search when the handler just called had the last serial given
        // out before the walk began.
        if (next >= end)
            return;
    }
}

// Each payload is decoded before callHandlers() starts, so when payload_as() throws on a wrong
// length, no handler has seen the packet and the exception leaves through the source's packet
// handler. Classes and ids without a case are dropped undecoded.
void PacketDispatcher::dispatch(const Packet& packet)
{
    const std::uint8_t messageClass = packet.messageClass();
    const std::uint8_t id = packet.messageId();

    // Events and responses number their messages separately, so this bit must be tested first:
    // class 4, id 5 is an attribute value as an event but the answer to a write as a response.
    if (packet.isEvent()) {
        switch (messageClass) {
        case kClassConnection:
            if (id == 0) {
                const auto status = packet.payload_as<ble_msg_connection_status_evt_t>();
                callHandlers([&](IPacketHandler& h) { h.onConnectionStatus(status); });
            } else if (id == 4) {
                const auto disconnected = packet.payload_as<ble_msg_connection_disconnected_evt_t>();
                callHandlers([&](IPacketHandler& h) { h.onConnectionDisconnected(disconnected); });
            }
            break;
        case kClassAttclient:
            if (id == 1) {
                const auto completed = packet.payload_as<ble_msg_attclient_procedure_completed_evt_t>();
                callHandlers([&](IPacketHandler& h) { h.onAttclientProcedureCompleted(completed); });
            } else if (id == 5) {
                const auto value = packet.payload_as<ble_msg_attclient_attribute_value_evt_t>();
                callHandlers([&](IPacketHandler& h) { h.onAttclientAttributeValue(value); });
            }
            break;
        case kClassGap:
            if (id == 0) {
                const auto scan = packet.payload_as<ble_msg_gap_scan_response_evt_t>();
                callHandlers([&](IPacketHandler& h) { h.onGapScanResponse(scan); });
            }
            break;
        default:
            break;
        }
        return;
    }

    switch (messageClass) {
    case kClassSystem:
        switch (id) {
        case 1:
            // No record is decoded for this response, so its payload length is not checked; the
            // same goes for the whitelist clear response below.
            callHandlers([](IPacketHandler& h) { h.onSystemHelloResponse(); });
            break;
        case 6: {
            const auto connections = packet.payload_as<ble_msg_system_get_connections_rsp_t>();
            callHandlers([&](IPacketHandler& h) { h.onSystemGetConnectionsResponse(connections); });
            break;
        }
        case 8: {
            const auto info = packet.payload_as<ble_msg_system_get_info_rsp_t>();
            callHandlers([&](IPacketHandler& h) { h.onSystemGetInfoResponse(info); });
            break;
        }
        case 10: {
            const auto append = packet.payload_as<ble_msg_system_whitelist_append_rsp_t>();
            callHandlers([&](IPacketHandler& h) { h.onSystemWhitelistAppendResponse(append); });
            break;
        }
        case 12:
            callHandlers([](IPacketHandler& h) { h.onSystemWhitelistClearResponse(); });
            break;
        default:
            break;
        }
        break;
    case kClassConnection:
        if (id == 1) {
            const auto rssi = packet.payload_as<ble_msg_connection_get_rssi_rsp_t>();
            callHandlers([&](IPacketHandler& h) { h.onConnectionGetRssiResponse(rssi); });
        }
        break;
    case kClassAttclient:
        if (id == 4) {
            const auto read = packet.payload_as<ble_msg_attclient_read_by_handle_rsp_t>();
            callHandlers([&](IPacketHandler& h) { h.onAttclientReadByHandleResponse(read); });
        } else if (id == 5) {
            const auto write = packet.payload_as<ble_msg_attclient_attribute_write_rsp_t>();
            callHandlers([&](IPacketHandler& h) { h.onAttclientAttributeWriteResponse(write); });
        }
        break;
    case kClassGap:
        switch (id) {
        // The braces in these cases give each decoded record its own scope; without them, a later
        // case label would jump past its initialisation, which C++ rejects.
        case 2: {
            const auto discover = packet.payload_as<ble_msg_gap_discover_rsp_t>();
            callHandlers([&](IPacketHandler& h) { h.onGapDiscoverResponse(discover); });
            break;
        }
        case 3: {
            const auto direct = packet.payload_as<ble_msg_gap_connect_direct_rsp_t>();
            callHandlers([&](IPacketHandler& h) { h.onGapConnectDirectResponse(direct); });
            break;
        }
        case 4: {
            const auto end = packet.payload_as<ble_msg_gap_end_procedure_rsp_t>();
            callHandlers([&](IPacketHandler& h) { h.onGapEndProcedureResponse(end); });
            break;
        }
        case 5: {
            const auto selective = packet.payload_as<ble_msg_gap_connect_selective_rsp_t>();
            callHandlers([&](IPacketHandler& h) { h.onGapConnectSelectiveResponse(selective); });
            break;
        }
        default:
            break;
        }
        break;
    default:
        break;
    }
}

} // namespace ble11x
} // namespace libble
