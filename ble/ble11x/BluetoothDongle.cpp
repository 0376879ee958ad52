/*
 * Keeps at most one dongle connection and forwards the host's Bluetooth requests to it. A search
 * thread runs a timer whose ticks drop a connection that is gone or dead and open a new one once a
 * port is there. The mutex guards the connection and the port name against requests from other
 * threads, but a tick looks up the port and closes a connection without holding it. Nothing is
 * searched until connectOnPort or searchForDongle has armed the timer; after that each tick arms
 * the next.
 */
#include "ble/ble11x/BluetoothDongle.h"

#include "ble/ble11x/UdevDonglePortFinder.h"

#include <boost/asio/error.hpp>

#include <iostream>
#include <stdexcept>
#include <sys/stat.h>

namespace libble {
namespace ble11x {

// The work guard keeps io_.run() from returning while no timer is armed yet. The thread starts in
// the body, when all members it uses have been constructed.
BluetoothDongle::BluetoothDongle(ConcurrentQueue<Event>& events, std::unique_ptr<IDonglePortFinder> finder,
    const TransportTimings& timings)
    : events_(events)
    , finder_(finder ? std::move(finder) : std::make_unique<UdevDonglePortFinder>())
    , timings_(timings)
    , work_(boost::asio::make_work_guard(io_))
    , searchTimer_(io_)
{
    thread_ = std::thread([this] { io_.run(); });
}

BluetoothDongle::~BluetoothDongle()
{
    // Stop and join the search thread first: a pending tick is discarded and
    // no tick runs while the connection goes.
    work_.reset();
    io_.stop();
    if (thread_.joinable())
        thread_.join();
    boost::system::error_code ignored;
    searchTimer_.cancel(ignored);
    // Takes the connection out under the mutex and destroys it after the mutex is released, so
    // closing never holds the lock.
    std::unique_ptr<BLE11xConnection> closing;
    {
        Lock lock(mutex_);
        closing = std::move(connection_);
    }
    closing.reset();
}

// A named port that does not open makes this throw, and destroying the new dongle then joins its
// thread. A search that finds nothing still returns a dongle, which keeps looking.
std::unique_ptr<BluetoothDongle> BluetoothDongle::start(ConcurrentQueue<Event>& events,
    const std::optional<std::string>& portName, std::unique_ptr<IDonglePortFinder> finder,
    const TransportTimings& timings)
{
    auto dongle = std::make_unique<BluetoothDongle>(events, std::move(finder), timings);
    if (portName)
        dongle->connectOnPort(*portName);
    else
        dongle->searchForDongle();
    return dongle;
}

void BluetoothDongle::connectOnPort(const std::string& portName)
{
    Lock lock(mutex_);
    // Opening comes first: if it throws, the name is not stored and the timer is not armed.
    connectToHost(portName);
    namedPort_ = portName;
    armSearchTimer();
}

void BluetoothDongle::searchForDongle()
{
    Lock lock(mutex_);
    // Searching never fails: a dongle that is not found or does not open now
    // is tried again on the next tick.
    try {
        const std::string port = finder_->findDonglePort(kDongleVendorId, kDongleProductId);
        // An existing connection is left alone; without this check connectToHost would throw.
        if (!port.empty() && !connection_)
            connectToHost(port);
    } catch (const std::exception& error) {
        noteOpenFailure(error.what());
    } catch (...) {
    }
    armSearchTimer();
}

bool BluetoothDongle::isConnected() const
{
    Lock lock(mutex_);
    // A connection that has died still counts as connected until a tick drops it.
    return connection_ != nullptr;
}

// Call with the mutex held. The constructor returns only after the handshake, so requests wait
// that long; if it throws, connection_ stays null.
void BluetoothDongle::connectToHost(const std::string& portName)
{
    if (connection_)
        throw std::runtime_error("BluetoothDongle: Attempt to connect to host while already connected");
    connection_ = std::make_unique<BLE11xConnection>(events_, portName, timings_);
    // After a success, the same failure message is worth printing again.
    lastOpenFailure_.clear();
}

// Call with the mutex held, as the timer is used from several threads. Setting the expiry aborts a
// wait that is still pending, and its handler returns without arming, so a second call replaces
// the wait.
void BluetoothDongle::armSearchTimer()
{
    searchTimer_.expires_after(timings_.searchPeriod);
    searchTimer_.async_wait([this](const boost::system::error_code& error) { onSearchTimer(error); });
}

void BluetoothDongle::onSearchTimer(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return; // the search has ended for good
    // Nothing may escape to the search thread (that would end the process),
    // and the search must go on whatever happened.
    try {
        searchTick();
    } catch (...) {
    }
    try {
        // searchTick has released the mutex by now. Arming after the tick means the period counts
        // from its end, so a slow handshake delays the next tick and does not overlap it.
        Lock lock(mutex_);
        armSearchTimer();
    } catch (const std::exception& failure) {
        std::cerr << "libble: the dongle search has stopped: " << failure.what() << std::endl;
    }
}

// Returns an empty string when the dongle's port is absent. A named port only has to exist as a
// path; the finder is asked when no name was stored.
std::string BluetoothDongle::currentPort()
{
    Lock lock(mutex_);
    const std::string named = namedPort_;
    lock.unlock();
    if (named.empty())
        return finder_->findDonglePort(kDongleVendorId, kDongleProductId);
    struct stat info;
    return ::stat(named.c_str(), &info) == 0 ? named : std::string();
}

void BluetoothDongle::searchTick()
{
    // The lookup runs without the mutex: requests need not wait for it.
    const std::string port = currentPort();
    Lock lock(mutex_);
    if (connection_ && (port.empty() || !connection_->isUsable())) {
        // Gone, failed or silent (a dongle re-plugged under another name has
        // failed too): drop it, which queues HostDisconnected; the next tick
        // opens the dongle again. Closed without the mutex (see the class).
        std::unique_ptr<BLE11xConnection> closing = std::move(connection_);
        lock.unlock();
        closing.reset();
        return;
    }
    // Checked under the mutex after the lookup, since a request may have opened a connection in
    // the meantime.
    if (!connection_ && !port.empty()) {
        try {
            connectToHost(port);
        } catch (const std::exception& failure) {
            // Tried again on the next tick.
            noteOpenFailure(failure.what());
        }
    }
}

// Ticks repeat the same failure, so a message is printed only when it differs from the last one:
// failures A, A, B, A print A, B, A. Call with the mutex held.
void BluetoothDongle::noteOpenFailure(const std::string& message)
{
    if (message == lastOpenFailure_)
        return;
    lastOpenFailure_ = message;
    std::cerr << "libble: cannot open the Bluetooth dongle: " << message << std::endl;
}

// The reference is good only while the caller holds the mutex, because a tick may drop the
// connection afterwards. The requests below therefore keep their lock until the forwarded call
// returns.
BLE11xConnection& BluetoothDongle::requireConnection(const char* message)
{
    if (!connection_)
        throw std::runtime_error(message);
    return *connection_;
}

void BluetoothDongle::discover(bool enable)
{
    Lock lock(mutex_);
    requireConnection("Cannot discover while Bluetooth host is disconnected").discover(enable);
}

void BluetoothDongle::discover()
{
    Lock lock(mutex_);
    requireConnection("Cannot discover while Bluetooth host is disconnected").discover();
}

void BluetoothDongle::connect(std::vector<std::uint64_t> addresses)
{
    Lock lock(mutex_);
    requireConnection("Cannot connect to peripheral while Bluetooth host is disconnected").connect(std::move(addresses));
}

void BluetoothDongle::connect(std::uint64_t address)
{
    Lock lock(mutex_);
    requireConnection("Cannot connect to peripheral while Bluetooth host is disconnected").connect(address);
}

void BluetoothDongle::disconnect(std::uint8_t connection)
{
    Lock lock(mutex_);
    requireConnection("Cannot disconnect from peripheral while Bluetooth host is disconnected").disconnect(connection);
}

void BluetoothDongle::idle()
{
    Lock lock(mutex_);
    requireConnection("Cannot idle while Bluetooth host is disconnected").idle();
}

void BluetoothDongle::requestRssi(std::uint8_t connection)
{
    Lock lock(mutex_);
    requireConnection("Cannot request RSSI while Bluetooth host is disconnected").requestRssi(connection);
}

void BluetoothDongle::writeAttribute(std::uint8_t connection, std::uint16_t attributeHandle, const std::uint8_t* value,
    std::uint8_t size)
{
    Lock lock(mutex_);
    requireConnection("Cannot write attribute while Bluetooth host is disconnected")
        .writeAttribute(connection, attributeHandle, value, size);
}

void BluetoothDongle::readAttribute(std::uint8_t connection, std::uint16_t attributeHandle)
{
    Lock lock(mutex_);
    requireConnection("Cannot read attribute while Bluetooth host is disconnected")
        .readAttribute(connection, attributeHandle);
}

// Having no connection gives false here, where the requests above throw.
bool BluetoothDongle::callInline()
{
    Lock lock(mutex_);
    return connection_ && connection_->callInline();
}

std::uint16_t BluetoothDongle::smallestConnectionInterval()
{
    Lock lock(mutex_);
    return requireConnection("Cannot get smallest connection interval while Bluetooth host is disconnected")
        .smallestConnectionInterval();
}

} // namespace ble11x
} // namespace libble
