#pragma once

#include <string>

namespace vavsim {

// One pseudo-terminal pair in raw mode. The simulator owns the master (the
// dongle's side) and keeps the slave open as well, so the master neither
// reports a hang-up nor loses its line settings while no host has the port
// open; closing both is an unplug as the host sees it.
class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Throws std::system_error naming the failing call.
    void open();
    void close();

    bool isOpen() const { return master_ >= 0; }
    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

} // namespace vavsim
