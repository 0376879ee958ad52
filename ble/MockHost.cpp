/*
 * Answers each host request from simulated peripherals held in memory and reports outcomes as
 * events. Public methods lock the mutex, check the connected flag, then work on two tables:
 * byAddress_ finds a peripheral by address, and connections_ maps a connection number to the
 * peripheral occupying that slot. connectOne() fills a slot, disconnect() empties it, and the RSSI
 * and attribute requests in between go through peripheralAt().
 */
#include "ble/MockHost.h"

#include "ble/mock/FlakyConnectionVav.h"
#include "ble/mock/InvalidVersionVav.h"
#include "ble/mock/MockPeripheral.h"
#include "ble/mock/MockVav.h"
#include "ble/mock/OldFirmwareOnReconnectVav.h"
#include "ble/mock/OldVersionVav.h"

#include <stdexcept>

namespace libble {

MockHost::MockHost(ConcurrentQueue<Event>& events, bool connected)
    : events_(events)
    , connected_(connected)
{
    // Insertion order is the order in which discover() reports the peripherals.
    peripherals_.push_back(std::make_unique<MockPeripheral>(0x0153005E0000, -40));
    peripherals_.push_back(std::make_unique<MockVav>(0x0253005E0000, -42));
    peripherals_.push_back(std::make_unique<FlakyConnectionVav>(0x0353005E0000, -80));
    peripherals_.push_back(std::make_unique<MockVav>(0x0453005E0000, -39));
    peripherals_.push_back(std::make_unique<OldVersionVav>(0x0553005E0000, -42));
    peripherals_.push_back(std::make_unique<InvalidVersionVav>(0x0653005E0000, -42));
    peripherals_.push_back(std::make_unique<MockVav>(0x0753005E0000, -39));
    peripherals_.push_back(std::make_unique<OldFirmwareOnReconnectVav>(0x0853005E0000, -42));
    // The map borrows raw pointers; they stay valid because peripherals_ owns the objects on the
    // heap and is not changed after construction.
    for (const auto& peripheral : peripherals_)
        byAddress_.emplace(peripheral->address(), peripheral.get());
    if (connected_)
        events_.push(Event::hostConnected());
}

// Defined here because destroying the unique_ptrs needs the complete MockPeripheral type, which
// the header only forward-declares.
MockHost::~MockHost() = default;

// Needs no lock itself, as connected_ is const.
void MockHost::requireConnected(const char* message) const
{
    if (!connected_)
        throw std::runtime_error(message);
}

void MockHost::discover(bool enable)
{
    Lock lock(mutex_);
    requireConnected("Cannot discover while mock host is disconnected.");
    if (!enable) {
        discovering_ = false;
        return;
    }
    // A repeated enable reports nothing; the peripherals are listed again only after
    // discover(false) or idle() has cleared the flag.
    if (discovering_)
        return;
    discovering_ = true;
    if (!visible_)
        return;
    // Connected peripherals are reported too.
    for (const auto& peripheral : peripherals_)
        events_.push(Event::scanResult(peripheral->address(), peripheral->serviceUuid(), peripheral->rssi()));
}

// Takes no lock of its own: discover(bool) locks the mutex, which is not recursive.
void MockHost::discover()
{
    discover(true);
}

void MockHost::connect(std::vector<std::uint64_t> addresses)
{
    Lock lock(mutex_);
    for (std::uint64_t address : addresses) {
        // Checked per address, so an empty list returns without throwing.
        requireConnected("Cannot connect to mock peripheral while mock host is disconnected.");
        connectOne(address);
    }
}

void MockHost::connect(std::uint64_t address)
{
    Lock lock(mutex_);
    requireConnected("Cannot connect to mock peripheral while mock host is disconnected.");
    connectOne(address);
}

void MockHost::connectOne(std::uint64_t address)
{
    const auto found = byAddress_.find(address);
    if (found == byAddress_.end() || found->second->connected())
        return;
    // The lowest free slot becomes the connection number. With slots 0 and 1 taken, the next
    // peripheral gets 2; if 0 is then released, the following one gets 0.
    std::size_t slot = 0;
    while (slot < connections_.size() && connections_[slot])
        ++slot;
    if (slot == connections_.size())
        return;
    MockPeripheral* peripheral = found->second;
    // The peripheral decides whether the attempt succeeds. On failure the slot stays empty, so the
    // event can carry only the address.
    if (peripheral->connect()) {
        connections_[slot] = peripheral;
        events_.push(Event::connected(static_cast<std::uint8_t>(slot), address));
    } else {
        events_.push(Event::connectFailed(address));
    }
}

MockPeripheral* MockHost::peripheralAt(std::uint8_t connection) const
{
    // With eight slots, 7 is the last valid number; 8 and above give null instead of reading past
    // the array.
    return connection < connections_.size() ? connections_[connection] : nullptr;
}

void MockHost::disconnect(std::uint8_t connection)
{
    Lock lock(mutex_);
    requireConnected("Cannot disconnect from mock peripheral while mock host is disconnected.");
    MockPeripheral* peripheral = peripheralAt(connection);
    if (!peripheral)
        return;
    // Flag and slot change together: connectOne() skips a peripheral that still counts as
    // connected, and a slot left filled would keep its number taken.
    peripheral->setConnected(false);
    connections_[connection] = nullptr;
    events_.push(Event::disconnected(connection));
}

void MockHost::idle()
{
    Lock lock(mutex_);
    // The same text as discover: the mock host has no idle message of its own.
    requireConnected("Cannot discover while mock host is disconnected.");
    discovering_ = false;
}

void MockHost::requestRssi(std::uint8_t connection)
{
    Lock lock(mutex_);
    requireConnected("Cannot request RSSI while mock host is disconnected.");
    if (MockPeripheral* peripheral = peripheralAt(connection))
        events_.push(Event::rssiReading(connection, peripheral->rssi()));
}

void MockHost::writeAttribute(std::uint8_t connection, std::uint16_t attributeHandle, const std::uint8_t* value,
                              std::uint8_t size)
{
    Lock lock(mutex_);
    requireConnected("Cannot write attribute while mock host is disconnected.");
    if (MockPeripheral* peripheral = peripheralAt(connection)) {
        // The write finishes before its completion is queued, and that completion carries result 0
        // whatever the peripheral did with the bytes.
        peripheral->write(attributeHandle, value, size);
        events_.push(Event::writeCompleted(connection, attributeHandle, 0));
    }
}

void MockHost::readAttribute(std::uint8_t connection, std::uint16_t attributeHandle)
{
    Lock lock(mutex_);
    requireConnected("Cannot read attribute while mock host is disconnected.");
    MockPeripheral* peripheral = peripheralAt(connection);
    if (!peripheral)
        return;
    std::vector<std::uint8_t> value;
    // A failed read ends without an event, so the caller gets no answer for it.
    if (!peripheral->read(attributeHandle, value))
        return;
    // 255 bytes pass this check and 256 throw, before anything is queued.
    if (value.size() >= 256)
        throw std::runtime_error("Data size generated by mock peripheral read is too large");
    // More than an event holds (22 bytes) is refused by the event itself.
    events_.push(Event::attributeValue(connection, attributeHandle, value.data(), value.size()));
}

// A constant, so it takes no lock and also answers on a disconnected host.
std::uint16_t MockHost::smallestConnectionInterval()
{
    return 6;
}

} // namespace libble
