#pragma once

#include "bench/pipeline/BenchClient.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vavbench {

// The simulator's notification write times (its --stamp-writes file), by
// connection handle, stream and the sequence number hidden in the data.
class WriteStamps {
public:
    // Reads the writes stamped from `fromNs` to `toNs`; false when the file
    // cannot be read.
    bool load(const std::string& path, std::int64_t fromNs, std::int64_t toNs);

    // The last write of that sample no later than `receiptNs` and no more
    // than `maxAgeNs` before it. EMG sequence numbers repeat every 256
    // samples (1.28 s at 200 Hz), so the window must be shorter than that.
    std::optional<std::int64_t> writeBefore(std::uint8_t connection, Receipt::Kind kind, std::uint16_t seq,
                                            std::int64_t receiptNs, std::int64_t maxAgeNs) const;

    std::size_t size() const { return count_; }

private:
    static std::uint32_t key(std::uint8_t connection, Receipt::Kind kind, std::uint16_t seq)
    {
        return std::uint32_t(connection) << 24 | std::uint32_t(kind) << 16 | seq;
    }

    std::unordered_map<std::uint32_t, std::vector<std::int64_t>> writes_;
    std::size_t count_ = 0;
};

} // namespace vavbench
