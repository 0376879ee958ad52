/*
 * Parses the command line, then builds the simulator and runs it. A bad command line prints the
 * usage and exits with 2, an exception from the simulator exits with 1; otherwise run() gives the
 * status, or 0 after --help.
 */
#include "tools/dongle-sim/SimulatorApp.h"
#include "tools/dongle-sim/SimulatorOptions.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    vavsim::SimulatorOptions options;
    try {
        options = vavsim::SimulatorOptions::parse(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vav-dongle-sim: %s\n%s", error.what(), vavsim::SimulatorOptions::usage());
        return 2;
    }
    if (options.help) {
        std::fputs(vavsim::SimulatorOptions::usage(), stdout);
        return 0;
    }
    try {
        vavsim::SimulatorApp app(options);
        return app.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vav-dongle-sim: %s\n", error.what());
        return 1;
    }
}
