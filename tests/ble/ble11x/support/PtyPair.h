#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace libble {
namespace ble11x {
namespace test {

// A pseudo-terminal standing in for the dongle's tty: the code under test opens
// slavePath(), the test plays the dongle on the master side. Both ends are raw.
// Closing the master is the unplugging of the device.
class PtyPair {
public:
    // Throws std::system_error when no pty can be made.
    PtyPair();
    ~PtyPair();

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int slaveFd() const { return slave_; }

    // Writes every byte to the master side.
    void write(const std::vector<std::uint8_t>& bytes);
    // Reads from the master side until `count` bytes arrived or `timeout` passed.
    std::vector<std::uint8_t> read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Bytes written to the master that nobody has read from the slave yet.
    std::size_t pendingForSlave() const;
    void closeMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

} // namespace test
} // namespace ble11x
} // namespace libble
