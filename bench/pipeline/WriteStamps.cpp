/*
 * Indexes the times at which notifications were written, so that a receipt can be traced back to
 * its write. load() turns each line, a time followed by hex bytes, into a key of connection,
 * stream and sequence number and appends the time under it. writeBefore() searches one key's times
 * by bisection, which relies on the file's lines being in ascending time order.
 */
#include "bench/pipeline/WriteStamps.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace vavbench {

namespace {

// The armband's GATT handles of the streams the benchmark follows.
constexpr std::uint16_t kImuHandle = 0x1c;
constexpr std::uint16_t kEmgHandles[] = {0x2b, 0x2e, 0x31, 0x34};

// Stops with false at a word that is not hex or does not fit a byte; `bytes` then holds what came
// before it.
bool parseHex(const char* text, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    while (*text) {
        while (*text == ' ')
            ++text;
        if (!*text)
            break;
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 16);
        if (end == text || value > 0xff)
            return false;
        bytes.push_back(std::uint8_t(value));
        text = end;
    }
    return true;
}

} // namespace

bool WriteStamps::load(const std::string& path, std::int64_t fromNs, std::int64_t toNs)
{
    writes_.clear();
    count_ = 0;
    std::ifstream file(path);
    if (!file)
        return false;
    std::vector<std::uint8_t> bytes;
    for (std::string line; std::getline(file, line);) {
        char* end = nullptr;
        const std::int64_t ns = std::strtoll(line.c_str(), &end, 10);
        // A line without a leading number, outside the time range or with bad bytes is passed over
        // and does not fail the load.
        if (end == line.c_str() || ns < fromNs || ns > toNs || !parseHex(end, bytes))
            continue;
        // An attribute value event: header (4), connection, handle (2), type,
        // value length, value.
        if (bytes.size() < 9 || bytes[0] != 0x80 || bytes[2] != 4 || bytes[3] != 5)
            continue;
        const std::uint8_t connection = bytes[4];
        // The low byte comes first: 1c 00 is handle 0x001c.
        const std::uint16_t handle = std::uint16_t(bytes[5] | bytes[6] << 8);
        const std::size_t length = bytes[8];
        if (bytes.size() < 9 + length)
            continue;
        const std::uint8_t* value = bytes.data() + 9;
        if (handle == kImuHandle && length >= 20) {
            writes_[key(connection, Receipt::Imu, std::uint16_t(value[18] | value[19] << 8))].push_back(ns);
            ++count_;
        } else if (std::find(std::begin(kEmgHandles), std::end(kEmgHandles), handle) != std::end(kEmgHandles)
                   && length == 16) {
            // Two samples; sensor 0 of each holds its sample number.
            writes_[key(connection, Receipt::Emg, value[0])].push_back(ns);
            // Both samples left in one write, so they share its time and count once.
            writes_[key(connection, Receipt::Emg, value[8])].push_back(ns);
            ++count_;
        }
    }
    return true;
}

std::optional<std::int64_t> WriteStamps::writeBefore(std::uint8_t connection, Receipt::Kind kind, std::uint16_t seq,
                                                     std::int64_t receiptNs, std::int64_t maxAgeNs) const
{
    const auto found = writes_.find(key(connection, kind, seq));
    if (found == writes_.end())
        return std::nullopt;
    const std::vector<std::int64_t>& times = found->second;
    // Finds the first time after the receipt; the one before it is the match. With times 100 and
    // 300, a receipt at 250 gives 100, or nothing when `maxAgeNs` is below 150.
    auto later = std::upper_bound(times.begin(), times.end(), receiptNs);
    if (later == times.begin())
        return std::nullopt;
    const std::int64_t written = *std::prev(later);
    if (receiptNs - written > maxAgeNs)
        return std::nullopt;
    return written;
}

} // namespace vavbench
