#pragma once

#include "ble/Event.h"
#include "ble/IHost.h"
#include "ble/ble11x/BLE11xConnection.h"
#include "ble/ble11x/IDonglePortFinder.h"
#include "ble/ble11x/TransportTimings.h"
#include "common/ConcurrentQueue.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace libble {
namespace ble11x {

// The Bluetooth LE host on a USB dongle. It owns at most one dongle connection
// and checks on it every search period, on a thread of its own: a dongle that
// is gone, failed or stopped answering is dropped (which queues
// HostDisconnected), and a dongle that is present is opened (HostConnected).
//
// A host started with searchForDongle() looks the dongle up by its USB
// identity on each tick; one started with connectOnPort() keeps that port and
// reopens it whenever the path exists again.
//
// Every IHost request is forwarded to the connection under the host's mutex;
// without a connection it throws std::runtime_error "Cannot ... while
// Bluetooth host is disconnected". Opening a dongle holds the mutex for up to
// the start-up time-out, so requests wait meanwhile. A connection is closed
// (which joins its I/O thread) only once it is out of the host and the mutex
// released: the consumer of the events may run on that thread and make
// requests, which wait for the mutex.
class BluetoothDongle : public IHost {
public:
    // Opens nothing and starts no search.
    explicit BluetoothDongle(ConcurrentQueue<Event>& events,
        std::unique_ptr<IDonglePortFinder> finder = nullptr, const TransportTimings& timings = TransportTimings());
    // Stops the search, then closes the connection.
    ~BluetoothDongle() override;

    // A running host: on `portName` when given (connectOnPort: opening
    // failures are thrown), else searching by USB identity (searchForDongle).
    static std::unique_ptr<BluetoothDongle> start(ConcurrentQueue<Event>& events,
        const std::optional<std::string>& portName, std::unique_ptr<IDonglePortFinder> finder = nullptr,
        const TransportTimings& timings = TransportTimings());

    BluetoothDongle(const BluetoothDongle&) = delete;
    BluetoothDongle& operator=(const BluetoothDongle&) = delete;

    // Opens the dongle on `portName` now (a failure is thrown and no search
    // starts), then keeps that port: each tick reopens it when needed.
    void connectOnPort(const std::string& portName);
    // Opens a dongle found by its USB identity if there is one (failures are
    // swallowed) and starts the periodic search.
    void searchForDongle();
    // Whether a dongle connection is open.
    bool isConnected() const;

    void discover(bool enable) override;
    void discover() override;
    void connect(std::vector<std::uint64_t> addresses) override;
    void connect(std::uint64_t address) override;
    void disconnect(std::uint8_t connection) override;
    void idle() override;
    void requestRssi(std::uint8_t connection) override;
    void writeAttribute(std::uint8_t connection, std::uint16_t attributeHandle, const std::uint8_t* value,
        std::uint8_t size) override;
    void readAttribute(std::uint8_t connection, std::uint16_t attributeHandle) override;
    std::uint16_t smallestConnectionInterval() override;
    bool callInline() override;

private:
    using Lock = std::unique_lock<std::mutex>;

    // Mutex held. Throws when a connection is open already, or whatever
    // opening the dongle throws.
    void connectToHost(const std::string& portName);
    void armSearchTimer();
    void onSearchTimer(const boost::system::error_code& error);
    // One check: the port to use now ("" = no dongle), then open or drop.
    void searchTick();
    std::string currentPort();
    // Mutex held. Notes a failure to open once per distinct text.
    void noteOpenFailure(const std::string& message);
    BLE11xConnection& requireConnection(const char* message);

    ConcurrentQueue<Event>& events_;
    const std::unique_ptr<IDonglePortFinder> finder_;
    const TransportTimings timings_;
    std::unique_ptr<BLE11xConnection> connection_;
    mutable std::mutex mutex_;
    // Set by connectOnPort(): the one port this host uses.
    std::string namedPort_;
    std::string lastOpenFailure_;

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::steady_timer searchTimer_;
    std::thread thread_;
};

} // namespace ble11x
} // namespace libble
