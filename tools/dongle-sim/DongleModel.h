#pragma once

#include "tools/dongle-sim/BgapiFrame.h"
#include "tools/dongle-sim/FaultSettings.h"
#include "tools/dongle-sim/Reporter.h"
#include "tools/dongle-sim/SerialOutput.h"
#include "tools/dongle-sim/SimulatedArmband.h"
#include "tools/dongle-sim/TimerQueue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vavsim {

// The dongle as the host sees it over BGAPI: answers every command, runs one
// GAP procedure at a time (discovery, direct or selective connect), keeps the
// whitelist and the connection slots, and carries attribute traffic to and
// from the simulated armbands behind it.
class DongleModel {
public:
    struct Settings {
        int slots = 4;
        std::uint16_t firmware[3] = {1, 3, 1};
    };

    DongleModel(const Settings& settings, std::vector<SimulatedArmband*> armbands, TimerQueue& timers,
                SerialOutput& output, Reporter& reporter, FaultSettings& faults);
    ~DongleModel();
    DongleModel(const DongleModel&) = delete;
    DongleModel& operator=(const DongleModel&) = delete;

    // A fresh dongle on the line (start and re-plug); unplug() forgets everything.
    void plugIn();
    void unplug();

    void onHostFrame(const BgapiFrame& frame);

    // The armband ends its link itself; false when it was not connected.
    bool dropLink(int armband, std::uint16_t reason);
    void sendBootEvent();
    int slotOf(int armband) const;

private:
    enum class Gap { Idle, Discovering, ConnectDirect, ConnectSelective };
    struct Slot {
        int armband = -1; // -1: free
        std::uint16_t interval = 6;
        std::uint16_t timeout = 64;
        std::uint16_t latency = 0;
    };

    void emit(bool event, std::uint8_t messageClass, std::uint8_t messageId, const std::string& name,
              std::vector<std::uint8_t> payload, bool notification = false);
    void respond(std::uint8_t messageClass, std::uint8_t messageId, const std::string& name,
                 std::vector<std::uint8_t> payload = {});
    bool refused(const std::string& name, std::uint16_t& code);

    void handleCommand(const std::string& name, const BgapiFrame& frame);
    void getConnections();
    void whitelistAppend(const BgapiFrame& frame);
    void disconnectCommand(const BgapiFrame& frame);
    void readByHandle(const BgapiFrame& frame);
    void attributeWrite(const BgapiFrame& frame);
    void discover();
    void connectDirect(const BgapiFrame& frame);
    void connectSelective(const BgapiFrame& frame);
    void endProcedure();

    void scanTick();
    void advertise(std::uint64_t address, std::int8_t rssi, const std::vector<std::uint8_t>& data);
    void connectAttempt();
    void connectArmband(int armband, int slot, bool silently);
    void disconnectSlot(int slot, std::uint16_t reason);
    void stopGap();
    int freeSlot() const;
    int connectedSlot(std::uint8_t connection) const;
    std::vector<std::uint8_t> statusPayload(int slot, std::uint8_t flags, std::uint64_t address) const;
    void sendNotification(int slot, std::uint16_t handle, const std::vector<std::uint8_t>& value,
                          std::uint8_t type);

    Settings settings_;
    std::vector<SimulatedArmband*> armbands_;
    TimerQueue& timers_;
    SerialOutput& output_;
    Reporter& reporter_;
    FaultSettings& faults_;

    std::vector<Slot> slots_;
    std::vector<std::uint64_t> whitelist_;
    Gap gap_ = Gap::Idle;
    TimerQueue::Id gapTimer_ = 0;
    std::uint64_t directTarget_ = 0;
    Slot requested_; // connection parameters of the running connect procedure
    std::vector<TimerQueue::Id> pending_; // delayed disconnects and parameter updates
    // While an attribute write is being answered, notifications it causes wait
    // behind its procedure_completed event, as on the air.
    bool holdNotifications_ = false;
    std::vector<std::vector<std::uint8_t>> heldNotifications_;
    // A host repeats hello as a keep-alive: only the first since the dongle
    // was plugged in is reported, or the log would fill with them.
    bool helloReported_ = false;
};

} // namespace vavsim
