#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vavsim {

// Faults injected into the simulated dongle and armbands, set from the command
// line (--fault NAME[=VALUE]) or at run time ("fault NAME [VALUE]"). Message
// names are those of messageNames(); see tools/README.md for every fault.
class FaultSettings {
public:
    // A fault aimed at named messages: fires on every one, or on the next N.
    class Targets {
    public:
        void set(const std::string& name, int count, std::uint16_t code);
        // True when the fault fires for this message now; counts it down.
        bool take(const std::string& name, std::uint16_t* code = nullptr);
        void clear() { entries_.clear(); }

    private:
        struct Entry {
            int remaining; // -1: always
            std::uint16_t code;
        };
        std::map<std::string, Entry> entries_;
    };

    // Applies "name" or "name=value"; throws std::invalid_argument with the reason.
    void apply(const std::string& setting);
    // Back to no faults at all.
    void clear() { *this = FaultSettings(); }

    // The names accepted by refuse, wrong-size, oversize and short-array.
    static const std::vector<std::string>& messageNames();
    // "MAJ.MIN.PATCH[.REV]" as the 8-byte firmware attribute, or "short" as two bytes.
    static std::vector<std::uint8_t> parseArmbandFirmware(const std::string& text);

    bool silenced(std::int64_t nowUs) const { return nowUs < silencedUntilUs; }

    std::int64_t silencedUntilUs = 0;   // the dongle drops everything until then
    std::int64_t replyDelayUs = 0;      // every packet to the host leaves this much later
    std::int64_t bytewiseGapUs = 0;     // > 0: one byte at a time, this far apart
    int loseEvery = 0;                  // > 0: every Nth notification is lost
    Targets refuse;                     // the command is answered with an error result
    Targets wrongSize;                  // the payload is one byte off its size rule
    Targets oversize;                   // the header announces more than 60 payload bytes
    Targets shortArray;                 // an array's length byte exceeds its data
    int liveConnections = 0;            // slots already connected when the host arrives
    std::int64_t disconnectDelayUs = 0; // between a disconnect response and its event
    bool parameterUpdates = false;      // a flags 0x09 status follows each connection
    int connectFailures = 0;            // the next N connection attempts fail (flags 0)
    bool muteReads = false;             // reads are accepted but never answered
    bool strayMessages = false;         // unasked-for RSSI and status around the handshake's end
    std::int64_t unlockPeriodUs = 2000000; // a timed unlock relocks after this
    bool strangers = false;             // two advertisers that are not armbands
    bool indicate = false;              // armbands stream with indications (info byte 11)
    bool emptyBattery = false;          // the battery attribute reads as 0 bytes
    bool longImu = false;               // IMU notifications carry 22 bytes
    bool loseFirstOfPair = false;       // high-rate EMG loses every first-of-pair
    std::optional<std::vector<std::uint8_t>> armbandFirmware; // 0x17 of every armband
};

} // namespace vavsim
