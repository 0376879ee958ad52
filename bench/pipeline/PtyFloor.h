#pragma once

#include <cstddef>
#include <vector>

namespace vavbench {

// What reading the dongle's notifications costs on this machine with nothing
// of ours around it: the floor under the host's and the program's figures.
// A writer process writes notification-sized packets into a pty at the
// simulator's pace; a reader process waits in epoll on the pty's other end
// and reads until the port is empty, as the transport does. With `handOff`
// the reader passes each read on to a second thread over an eventfd, which
// polls for it as an event loop does: the one hand-off the program makes.
// Both processes inherit this one's CPU affinity, as the simulator and the
// host do.
struct PtyStream {
    double hz = 0;          // packets a second
    std::size_t bytes = 0;  // bytes per packet, header included
};

struct PtyFloor {
    bool ran = false;
    double packetsPerSecond = 0; // written
    double cpu = 0;              // the reader process, seconds of CPU per second
    double wakeupsPerSecond = 0; // the reader process's voluntary context switches
};

// The packets of one armband streaming motion data at 50 Hz, and with `emg`
// its EMG too (200 samples a second, two to a packet).
std::vector<PtyStream> armbandStreams(bool emg);

// Runs the writer and the reader for `seconds` after a second's warm-up.
// Not run (ran false) when a pty or a process cannot be had.
PtyFloor measurePtyFloor(const std::vector<PtyStream>& streams, bool handOff, double seconds);

} // namespace vavbench
