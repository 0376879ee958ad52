#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vavsim {

// The command line of vav-dongle-sim.
struct SimulatorOptions {
    int armbands = 1;
    int slots = -1; // -1: max(3, armbands)
    std::uint16_t firmware[3] = {1, 3, 1};
    std::string link;
    int rssi = -35;
    int featureVectorRate = 50; // Hz
    std::string script;
    bool demo = false;
    std::vector<std::string> faults;
    std::string stampWrites; // file for the notification write times, see SerialOutput
    bool help = false;

    // Throws std::invalid_argument with a message fit for the user.
    static SimulatorOptions parse(int argc, char** argv);
    static const char* usage();
};

} // namespace vavsim
