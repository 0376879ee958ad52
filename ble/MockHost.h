#pragma once

#include "ble/Event.h"
#include "ble/IHost.h"
#include "common/ConcurrentQueue.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace libble {

class MockPeripheral;

// A Bluetooth LE host without a dongle: eight simulated peripherals that
// answer at once. Every outcome is pushed into the event queue before the
// request returns, on the caller's thread; the host has no thread or timer.
//
// The peripherals, in scan order (address, RSSI in dBm):
//   0x0153005E0000 -40  not an armband (all-zero service UUID, no attributes)
//   0x0253005E0000 -42  armband
//   0x0353005E0000 -80  armband whose connection attempts fail twice out of three
//   0x0453005E0000 -39  armband
//   0x0553005E0000 -42  armband with too old firmware (0.1.100.7)
//   0x0653005E0000 -42  armband with a malformed (two-byte) firmware attribute
//   0x0753005E0000 -39  armband
//   0x0853005E0000 -42  armband whose firmware turns old from its second connection
// Armbands report firmware 1.5.111.7 unless noted.
//
// A host made disconnected never becomes usable: every request throws
// std::runtime_error "Cannot ... while mock host is disconnected.". Requests
// the host cannot act on (unknown address, empty slot, missing attribute,
// peripheral already connected, no free slot) do nothing and report nothing.
//
// Thread-safe: one mutex serialises every request (the hub's worker and the
// armband command threads call at once). Events are pushed while it is held,
// so the queue's lock is taken after the host's, never before.
class MockHost : public IHost {
public:
    static constexpr std::size_t kConnectionSlots = 8;

    // With `connected`, pushes one HostConnected event now.
    MockHost(ConcurrentQueue<Event>& events, bool connected);
    // Pushes nothing.
    ~MockHost() override;

    MockHost(const MockHost&) = delete;
    MockHost& operator=(const MockHost&) = delete;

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

private:
    using Lock = std::lock_guard<std::mutex>;

    void requireConnected(const char* message) const;
    // Mutex held.
    void connectOne(std::uint64_t address);
    // Mutex held. Null for a number outside the table or an empty slot.
    MockPeripheral* peripheralAt(std::uint8_t connection) const;

    ConcurrentQueue<Event>& events_;
    std::mutex mutex_;
    bool discovering_ = false;
    std::vector<std::unique_ptr<MockPeripheral>> peripherals_;
    std::unordered_map<std::uint64_t, MockPeripheral*> byAddress_;
    std::array<MockPeripheral*, kConnectionSlots> connections_{};
    const bool visible_ = true;
    const bool connected_;
};

} // namespace libble
