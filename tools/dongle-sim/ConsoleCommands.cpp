/*
 * Turns one text line into an action on the simulated dongle, an armband or the fault settings.
 * execute splits the line into words, picks a branch by the first word and converts the arguments
 * through helpers that throw when a word is missing or out of range. One catch at the end turns
 * such a throw into the ERROR line, while a branch that runs through reaches the shared OK line.
 */
#include "tools/dongle-sim/ConsoleCommands.h"

#include "tools/dongle-sim/TimerQueue.h"

#include <sstream>
#include <stdexcept>

namespace vavsim {

namespace {

// Base 0 lets stoll read prefixes, so "0x10" is 16 and "010" is 8. The used count rejects trailing
// text such as "12x". Text that stoll cannot convert ends in the same message as a value out of
// range.
long long number(const std::string& text, long long low, long long high)
{
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used, 0);
        if (used == text.size() && value >= low && value <= high)
            return value;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("expected a number from " + std::to_string(low) + " to " + std::to_string(high)
                                + ", got \"" + text + "\"");
}

// "nan" parses, but it fails both comparisons and so is rejected like a value out of range.
double real(const std::string& text, double low, double high)
{
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used == text.size() && value >= low && value <= high)
            return value;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("expected a number from " + std::to_string(low) + " to " + std::to_string(high)
                                + ", got \"" + text + "\"");
}

// Checks only the minimum, with the verb counted as a word; extra words are ignored.
void needWords(const std::vector<std::string>& words, std::size_t count, const char* form)
{
    if (words.size() < count)
        throw std::invalid_argument(std::string("usage: ") + form);
}

} // namespace

const char* const ConsoleCommands::kPoseNames[6] = {"rest", "fist", "waveIn", "waveOut", "fingersSpread",
                                                    "doubleTap"};

// All but actions_ are kept as references, so they must outlive this object. The armband count is
// read anew for each command.
ConsoleCommands::ConsoleCommands(DongleModel& dongle, std::vector<std::unique_ptr<SimulatedArmband>>& armbands,
                                 FaultSettings& faults, Reporter& reporter, Actions actions)
    : dongle_(dongle)
    , armbands_(armbands)
    , faults_(faults)
    , reporter_(reporter)
    , actions_(std::move(actions))
{
}

// With no armbands the upper bound is -1, so every index is rejected before the vector is touched.
// words must hold at least the verb.
SimulatedArmband& ConsoleCommands::armband(const std::vector<std::string>& words)
{
    if (words.size() < 2)
        throw std::invalid_argument(words[0] + " needs an armband index");
    return *armbands_[std::size_t(number(words[1], 0, static_cast<long long>(armbands_.size()) - 1))];
}

void ConsoleCommands::execute(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream stream(line);
    for (std::string word; stream >> word;)
        words.push_back(word);
    // Blank lines and # comments get no answer at all, neither OK nor ERROR.
    if (words.empty() || words[0][0] == '#')
        return;
    const std::string& verb = words[0];
    // What a scripted event could not do because its stream is off is not an
    // error: the SKIPPED line says so, and the command is still OK.
    try {
        if (verb == "pose") {
            needWords(words, 3, "pose <index> <rest|fist|waveIn|waveOut|fingersSpread|doubleTap|CODE>");
            SimulatedArmband& target = armband(words);
            // -1 means that no name matched. "pose 0 fist" sends code 1, while a number may go up
            // to 0xffff, past the six named poses.
            long long code = -1;
            for (int i = 0; i < 6; ++i) {
                if (words[2] == kPoseNames[i])
                    code = i;
            }
            target.pose(std::uint16_t(code >= 0 ? code : number(words[2], 0, 0xffff)));
        } else if (verb == "sync") {
            needWords(words, 3, "sync <index> <left|right|ARM-BYTE>");
            SimulatedArmband& target = armband(words);
            // right is 1 and left is 2; a number passes any other byte through as the arm.
            const std::uint8_t arm = words[2] == "right" ? 1
                : words[2] == "left"                     ? 2
                                                         : std::uint8_t(number(words[2], 0, 255));
            target.sync(arm);
        } else if (verb == "unsync") {
            armband(words).unsync();
        } else if (verb == "disconnect") {
            SimulatedArmband& target = armband(words);
            // Without a link there is nothing to drop, and the command answers ERROR.
            if (!dongle_.dropLink(target.index(), 0x0208)) // supervision timeout
                throw std::invalid_argument("armband " + words[1] + " is not connected");
        } else if (verb == "sleep") {
            SimulatedArmband& target = armband(words);
            target.setAsleep();
            // The result is ignored here, unlike in disconnect: an armband without a link can be
            // put to sleep too.
            dongle_.dropLink(target.index(), 0x0213);
        } else if (verb == "wake") {
            armband(words).wake();
        } else if (verb == "battery") {
            needWords(words, 3, "battery <index> <level>");
            armband(words).setBattery(std::uint8_t(number(words[2], 0, 255)));
        } else if (verb == "rssi") {
            needWords(words, 3, "rssi <index> <dbm>");
            armband(words).setRssi(std::int8_t(number(words[2], -128, 127)));
        } else if (verb == "firmware") {
            needWords(words, 3, "firmware <index> <MAJ.MIN.PATCH[.REV]|short>");
            armband(words).setFirmware(FaultSettings::parseArmbandFirmware(words[2]));
        } else if (verb == "orientation") {
            needWords(words, 8, "orientation <index> <pitch> <roll> <yaw> <gx> <gy> <gz>");
            SimulatedArmband& target = armband(words);
            // Radians, and degrees per second within what the 16-bit field
            // holds at 16 steps per degree.
            const double pitch = real(words[2], -1.5707964, 1.5707964);
            const double roll = real(words[3], -3.1415927, 3.1415927);
            const double yaw = real(words[4], -3.1415927, 3.1415927);
            const double gx = real(words[5], -2000.0, 2000.0);
            const double gy = real(words[6], -2000.0, 2000.0);
            const double gz = real(words[7], -2000.0, 2000.0);
            // All six values are converted before this call, so one bad number leaves the old
            // motion untouched.
            target.setMotion(pitch, roll, yaw, gx, gy, gz);
        } else if (verb == "motion") {
            needWords(words, 3, "motion <index> <type>");
            armband(words).motion(std::uint8_t(number(words[2], 0, 255)));
        } else if (verb == "log") {
            needWords(words, 3, "log <index> <text>");
            SimulatedArmband& target = armband(words);
            // The text is cut from the raw line to keep its inner spaces, which the word split
            // loses. The search starts behind the index, so "log 0 0 errors" sends "0 errors" and
            // not the index as well.
            const std::size_t start = line.find(words[2], line.find(words[1]) + words[1].size());
            if (!target.log(line.substr(start)))
                reporter_.line("SKIPPED " + words[1] + " log (log stream off)");
        } else if (verb == "silence") {
            needWords(words, 2, "silence <ms>");
            // Milliseconds become microseconds, up to one day. A second silence replaces the
            // earlier end time instead of adding to it.
            faults_.silencedUntilUs = TimerQueue::nowUs() + number(words[1], 0, 86400000) * 1000;
        } else if (verb == "unplug") {
            actions_.unplug();
        } else if (verb == "replug") {
            actions_.replug();
        } else if (verb == "boot") {
            dongle_.sendBootEvent();
        } else if (verb == "fault") {
            needWords(words, 2, "fault <name> [value] | fault clear");
            // A name and a value are joined with "=", so "fault a b" is applied as "a=b"; a name
            // alone is passed as it is.
            if (words[1] == "clear")
                faults_.clear();
            else
                faults_.apply(words.size() > 2 ? words[1] + "=" + words[2] : words[1]);
        } else if (verb == "demo") {
            needWords(words, 2, "demo <on|off>");
            if (words[1] != "on" && words[1] != "off")
                throw std::invalid_argument("usage: demo <on|off>");
            actions_.demo(words[1] == "on");
        } else if (verb == "quit") {
            // The answer goes out before the quit action runs, and the return keeps the shared OK
            // line from repeating it.
            reporter_.line("OK quit");
            actions_.quit();
            return;
        } else {
            throw std::invalid_argument("unknown command \"" + verb + "\"");
        }
        reporter_.line("OK " + verb);
    } catch (const std::exception& error) {
        // Reached by bad arguments and also by exceptions from the called objects; the next line
        // is then handled as usual.
        reporter_.line(std::string("ERROR ") + error.what());
    }
}

} // namespace vavsim
