/*
 * Turns the program's arguments into a SimulatorOptions value, or throws std::invalid_argument
 * with text for the user. The arguments are walked once, left to right, and options that are not
 * given keep the struct's defaults. A repeated option replaces its earlier value, except --fault,
 * which accumulates. The slot count is settled last, because it may depend on the armband count.
 */
#include "tools/dongle-sim/SimulatorOptions.h"

#include <stdexcept>

namespace vavsim {

namespace {

// Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8. Trailing characters, as in
// "5x", leave used short of the text's length. Those, values out of range and std::stoi's own
// exceptions all end at the one throw below.
int parseInt(const std::string& text, const std::string& option, int low, int high)
{
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used, 0);
        if (used == text.size() && value >= low && value <= high)
            return value;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(option + " needs a number from " + std::to_string(low) + " to "
                                + std::to_string(high) + ", got \"" + text + "\"");
}

} // namespace

const char* SimulatorOptions::usage()
{
    return "usage: vav-dongle-sim [--armbands N] [--slots N] [--firmware MAJ.MIN.PATCH] [--link PATH]\n"
           "                      [--rssi DBM] [--script FILE] [--demo] [--fault NAME[=VALUE]]...\n"
           "                      [--stamp-writes FILE] [--fv-rate HZ]\n"
           "Simulates the USB Bluetooth LE dongle and armbands behind it on a pseudo-terminal.\n"
           "Commands on standard input and the lines it prints: see tools/README.md.\n";
}

SimulatorOptions SimulatorOptions::parse(int argc, char** argv)
{
    SimulatorOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Advances i past the value, so the loop does not read it as an option; whatever it looks
        // like, it is taken as the value.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(option + " needs a value");
            return argv[++i];
        };
        if (option == "--armbands") {
            options.armbands = parseInt(value(), option, 1, 8);
        } else if (option == "--slots") {
            options.slots = parseInt(value(), option, 0, 8);
        } else if (option == "--firmware") {
            const std::string text = value();
            std::size_t start = 0;
            for (int part = 0; part < 3; ++part) {
                const std::size_t dot = text.find('.', start);
                if ((part < 2) != (dot != std::string::npos))
                    throw std::invalid_argument("--firmware needs MAJ.MIN.PATCH, got \"" + text + "\"");
                options.firmware[part] =
                    std::uint16_t(parseInt(text.substr(start, dot - start), "--firmware", 0, 65535));
                start = dot + 1;
            }
        } else if (option == "--link") {
            options.link = value();
        } else if (option == "--rssi") {
            options.rssi = parseInt(value(), option, -128, 127);
        } else if (option == "--script") {
            options.script = value();
        } else if (option == "--demo") {
            options.demo = true;
        } else if (option == "--fault") {
            options.faults.push_back(value());
        } else if (option == "--fv-rate") {
            options.featureVectorRate = parseInt(value(), option, 1, 1000);
        } else if (option == "--stamp-writes") {
            options.stampWrites = value();
        } else if (option == "--help" || option == "-h") {
            options.help = true;
        } else {
            throw std::invalid_argument("unknown option \"" + option + "\"");
        }
    }
    // The armband count is final only after the loop, whatever the order of the options: 5
    // armbands give 5 slots, 1 gives 3. An explicit --slots 0 is not negative and stays.
    if (options.slots < 0)
        options.slots = options.armbands > 3 ? options.armbands : 3;
    return options;
}

} // namespace vavsim
