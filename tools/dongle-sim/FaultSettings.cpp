/*
 * Turns fault texts such as "refuse=read:2" into the fields and target tables that the simulator
 * consults while it runs. apply() splits off the name at the first '=', picks the branch for it,
 * and converts the value through parseNumber(), setTargets() or parseArmbandFirmware(). Input is
 * checked before anything is stored, so a setting that throws std::invalid_argument leaves the
 * earlier faults as they were. Asking Targets::take() whether a fault fires also uses up one of
 * its counted firings.
 */
#include "tools/dongle-sim/FaultSettings.h"

#include "tools/dongle-sim/TimerQueue.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vavsim {

namespace {

// Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, and "010" gives 8. Empty
// text, trailing characters, a negative value and overflow all end in the one throw at the bottom,
// so callers see a single kind of error.
long long parseNumber(const std::string& text, const std::string& what)
{
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used, 0);
        if (used == text.size() && value >= 0)
            return value;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("bad number for " + what + ": \"" + text + "\"");
}

// Keeps empty parts: "read:" gives "read" and "", and empty text gives one empty part, so parts[0]
// exists for every caller.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// NAME[:COUNT[:CODE]]
void setTargets(FaultSettings::Targets& targets, const std::string& fault, const std::string& value,
                std::uint16_t defaultCode)
{
    const auto parts = split(value, ':');
    const auto& names = FaultSettings::messageNames();
    if (parts.size() > 3 || std::find(names.begin(), names.end(), parts[0]) == names.end())
        throw std::invalid_argument(fault + " needs NAME[:COUNT] with a message name, got \"" + value + "\"");
    // -1 means no limit: "read:2" stores count 2 with the default code, while "read" alone fires
    // until it is replaced or removed.
    const int count = parts.size() > 1 ? int(parseNumber(parts[1], fault)) : -1;
    const long long code = parts.size() > 2 ? parseNumber(parts[2], fault) : defaultCode;
    if (code > 0xffff)
        throw std::invalid_argument(fault + ": result code above 0xffff");
    targets.set(parts[0], count, std::uint16_t(code));
}

} // namespace

// A count of 0 removes the entry, so "refuse=read:0" ends that fault; any other count replaces
// what was set before, even if partly used up.
void FaultSettings::Targets::set(const std::string& name, int count, std::uint16_t code)
{
    if (count == 0)
        entries_.erase(name);
    else
        entries_[name] = Entry {count, code};
}

bool FaultSettings::Targets::take(const std::string& name, std::uint16_t* code)
{
    auto found = entries_.find(name);
    if (found == entries_.end())
        return false;
    if (code)
        *code = found->second.code;
    // The first test keeps -1 from being counted down. A count of 2 fires twice and is erased on
    // the second call, after the code was copied out of the entry.
    if (found->second.remaining > 0 && --found->second.remaining == 0)
        entries_.erase(found);
    return true;
}

const std::vector<std::string>& FaultSettings::messageNames()
{
    static const std::vector<std::string> names = {
        // responses, named after their commands
        "hello", "get_connections", "get_info", "whitelist_append", "whitelist_clear", "disconnect",
        "get_rssi", "read", "write", "discover", "connect_direct", "end_procedure", "connect_selective",
        // events
        "status", "disconnected", "completed", "value", "scan", "boot"};
    return names;
}

std::vector<std::uint8_t> FaultSettings::parseArmbandFirmware(const std::string& text)
{
    if (text == "short")
        return {0x12, 0x34};
    const auto parts = split(text, '.');
    if (parts.size() != 3 && parts.size() != 4)
        throw std::invalid_argument("firmware must read MAJ.MIN.PATCH[.REV] or short, got \"" + text + "\"");
    std::vector<std::uint8_t> value;
    // Four little-endian 16-bit numbers, with 7 for a left-out fourth: "1.5.1970" becomes 01 00 05
    // 00 b2 07 07 00.
    for (std::size_t i = 0; i < 4; ++i) {
        const long long number = i < parts.size() ? parseNumber(parts[i], "firmware") : 7;
        if (number > 0xffff)
            throw std::invalid_argument("firmware number above 65535 in \"" + text + "\"");
        value.push_back(std::uint8_t(number & 0xff));
        value.push_back(std::uint8_t(number >> 8));
    }
    return value;
}

void FaultSettings::apply(const std::string& setting)
{
    const std::size_t equals = setting.find('=');
    const std::string name = setting.substr(0, equals);
    const bool hasValue = equals != std::string::npos;
    const std::string value = hasValue ? setting.substr(equals + 1) : std::string();
    // A bare name uses the fallback, but "name=" counts as having a value and fails in
    // parseNumber() on the empty text.
    auto number = [&](long long fallback) { return hasValue ? parseNumber(value, name) : fallback; };
    auto needValue = [&] {
        if (!hasValue)
            throw std::invalid_argument("fault " + name + " needs a value");
    };
    // Flags can only be switched on here; clear() is what resets them.
    auto flag = [&](bool& target) {
        if (hasValue)
            throw std::invalid_argument("fault " + name + " takes no value");
        target = true;
    };
    constexpr std::int64_t forever = std::numeric_limits<std::int64_t>::max();

    if (name == "silence") {
        // Milliseconds from now. "silence=0" ends a running silence at once, since silenced() is
        // true only for strictly earlier times.
        silencedUntilUs = hasValue ? TimerQueue::nowUs() + number(0) * 1000 : forever;
    } else if (name == "delay") {
        needValue();
        replyDelayUs = number(0) * 1000;
    } else if (name == "bytewise") {
        // At least 1, because SerialOutput takes 0 as bytewise sending being off.
        bytewiseGapUs = std::max<long long>(1, number(500));
    } else if (name == "lose") {
        needValue();
        loseEvery = int(number(0));
    } else if (name == "refuse") {
        needValue();
        setTargets(refuse, name, value, 0x0181);
    } else if (name == "wrong-size") {
        needValue();
        setTargets(wrongSize, name, value, 0);
    } else if (name == "oversize") {
        needValue();
        setTargets(oversize, name, value, 0);
    } else if (name == "short-array") {
        needValue();
        // A prefix test, so "value:3" passes with its count; setTargets() still checks the exact
        // name.
        if (value.rfind("value", 0) != 0 && value.rfind("scan", 0) != 0)
            throw std::invalid_argument("short-array applies to value or scan only");
        setTargets(shortArray, name, value, 0);
    } else if (name == "live") {
        liveConnections = int(number(1));
    } else if (name == "slow-disconnect") {
        disconnectDelayUs = number(1000) * 1000;
    } else if (name == "param-update") {
        flag(parameterUpdates);
    } else if (name == "connect-fail") {
        connectFailures = int(number(1));
    } else if (name == "stray") {
        flag(strayMessages);
    } else if (name == "mute-reads") {
        flag(muteReads);
    } else if (name == "unlock-ms") {
        needValue();
        unlockPeriodUs = number(0) * 1000;
    } else if (name == "strangers") {
        flag(strangers);
    } else if (name == "indicate") {
        flag(indicate);
    } else if (name == "empty-battery") {
        flag(emptyBattery);
    } else if (name == "long-imu") {
        flag(longImu);
    } else if (name == "lose-first-of-pair") {
        flag(loseFirstOfPair);
    } else if (name == "armband-firmware") {
        needValue();
        armbandFirmware = parseArmbandFirmware(value);
    } else {
        throw std::invalid_argument("unknown fault \"" + name + "\"");
    }
}

} // namespace vavsim
