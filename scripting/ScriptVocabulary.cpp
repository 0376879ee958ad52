/*
 * Translates between the numeric codes of poses, keys, mouse, MIDI and similar values and the
 * names scripts use for them. Free functions turn a code into a name from short tables. The
 * ScriptVocabulary singleton turns names into codes with maps it builds once by running those same
 * functions over listed codes, so each name is spelled in one place only. A code added to a table
 * must also be added to the list or range in the constructor, or its name will be written but not
 * recognised.
 */
#include "scripting/ScriptVocabulary.h"

#include "scripting/KeyNames.h"

#include <initializer_list>
#include <utility>

namespace {

// Lies outside the real poses 0 to 5, so a failed lookup cannot be mistaken for one of them.
constexpr std::uint32_t kUnknownPose = 65535;

using Entry = std::pair<std::uint32_t, const char*>;

// Looks a value up in a short table of (value, name); `fallback` when absent.
std::string nameIn(std::initializer_list<Entry> table, std::uint32_t value, const char* fallback = "")
{
    // A linear search is enough for tables this short. The first match wins.
    for (const Entry& entry : table) {
        if (entry.first == value)
            return entry.second;
    }
    return fallback;
}

// Shared by the two pose functions below, which differ only in what they return for a code that is
// not listed.
const std::initializer_list<Entry> kPoses = {
    {0, "rest"}, {1, "fist"}, {2, "waveIn"}, {3, "waveOut"}, {4, "fingersSpread"}, {5, "doubleTap"},
    {kUnknownPose, "unknown"},
};

// The bounds check turns an index past the end into an empty name instead of a read outside the
// array.
template <typename Array>
std::string indexed(const Array& names, std::uint32_t index)
{
    return index < names.size() ? names[index] : "";
}

} // namespace

// Used to build the name map. Pose 7 gives "unknown" here and "<invalid>" from poseName(), while
// 65535 gives "unknown" from both.
std::string poseVocabularyName(std::uint32_t pose)
{
    return nameIn(kPoses, pose, "unknown");
}

// The JSON writer uses this form. "<invalid>" is in no map, so a binding written with such a pose
// is refused when read back.
std::string poseName(std::uint32_t pose)
{
    return nameIn(kPoses, pose, "<invalid>");
}

// "none" is only the answer for codes above 2 and is not in the map, so looking it up reports an
// unknown type.
std::string vibrationTypeName(std::uint32_t type)
{
    return nameIn({{0, "short"}, {1, "medium"}, {2, "long"}}, type, "none");
}

std::string unlockTypeName(std::uint32_t type)
{
    return nameIn({{0, "timed"}, {1, "hold"}}, type);
}

std::string mediaKeyName(std::uint32_t key)
{
    return indexed(mediaKeyNames, key);
}

// The codes are single bits, so a combination such as 3 has no name and gives an empty string.
std::string mouseButtonName(std::uint32_t button)
{
    return nameIn({{0, "none"}, {1, "left"}, {2, "right"}, {4, "center"}, {8, "button_4"}, {16, "button_5"}},
                  button);
}

std::string mouseEdgeName(std::uint32_t edge)
{
    return nameIn({{0, "none"}, {1, "down"}, {2, "up"}, {3, "click"}}, edge);
}

std::string keyboardKeyName(std::uint32_t key)
{
    return indexed(keyboardKeyNames, key);
}

// Matches the mouse edges except for code 3, which is "press" here and "click" there, so the two
// lookups are not interchangeable.
std::string keyboardEdgeName(std::uint32_t edge)
{
    return nameIn({{0, "none"}, {1, "down"}, {2, "up"}, {3, "press"}}, edge);
}

// Names one bit only: 5, shift with alt, gives an empty string. Callers split a mask first, as the
// JSON writer does.
std::string keyboardModifierName(std::uint32_t modifier)
{
    return nameIn({{0, "none"}, {1, "shift"}, {2, "control"}, {4, "alt"}, {8, "command"}, {16, "win"}},
                  modifier);
}

std::string midiMessageTypeName(std::uint32_t type)
{
    return nameIn({{8, "noteOff"},
                   {9, "noteOn"},
                   {10, "polyAftertouch"},
                   {11, "controlChange"},
                   {12, "programChange"},
                   {13, "aftertouch"},
                   {14, "pitchBend"}},
                  type);
}

std::string mscCommandFormatName(std::uint32_t format)
{
    return nameIn({{1, "generalLight"}, {2, "movingLight"}, {127, "all"}}, format);
}

std::string mscCommandName(std::uint32_t command)
{
    return nameIn({{1, "go"}, {2, "stop"}, {3, "resume"}, {4, "timedGo"}, {6, "set"}}, command);
}

// There is no entry for 12, which is why the constructor lists these codes one by one instead of
// giving a range.
std::string mmcCommandName(std::uint32_t command)
{
    return nameIn({{1, "stop"},
                   {2, "play"},
                   {3, "deferredPlay"},
                   {4, "fastForward"},
                   {5, "rewind"},
                   {6, "recordStrobe"},
                   {7, "recordExit"},
                   {8, "recordPause"},
                   {9, "pause"},
                   {10, "eject"},
                   {11, "chase"},
                   {13, "MMCReset"}},
                  command);
}

namespace {

using NameMap = std::unordered_map<std::string, std::uint32_t>;

// The map of a table: its naming function applied to the listed values.
NameMap buildMap(std::string (*name)(std::uint32_t), std::initializer_list<std::uint32_t> values)
{
    // Each listed value needs a name of its own. emplace() keeps the first of two equal names, and
    // a value without a name would enter under the fallback text.
    NameMap map;
    for (std::uint32_t value : values)
        map.emplace(name(value), value);
    return map;
}

// Both ends are included, so 0 to 2 makes three entries. It suits only codes without gaps, and
// `last` must be below the largest 32-bit value for the loop to end.
NameMap buildRangeMap(std::string (*name)(std::uint32_t), std::uint32_t first, std::uint32_t last)
{
    NameMap map;
    for (std::uint32_t value = first; value <= last; ++value)
        map.emplace(name(value), value);
    return map;
}

// The match is exact, including case. A miss sends one message such as "Unknown pose: xyz" and
// returns the fallback; without a callback it goes unreported.
std::uint32_t lookUp(const NameMap& map, const char* what, std::uint32_t fallback, const std::string& name,
                     const ScriptOutputCallback& output)
{
    const auto found = map.find(name);
    if (found != map.end())
        return found->second;
    if (output)
        output(std::string(what) + ": " + name);
    return fallback;
}

} // namespace

// Ranges serve the codes without gaps, explicit lists the bit values and the tables with holes.
// Taking 1 to 13 as a range for the last map would also enter an empty name for 12.
ScriptVocabulary::ScriptVocabulary()
    : poses_(buildMap(poseVocabularyName, {0, 1, 2, 3, 4, 5, kUnknownPose}))
    , vibrationTypes_(buildRangeMap(vibrationTypeName, 0, 2))
    , unlockTypes_(buildRangeMap(unlockTypeName, 0, 1))
    , mediaKeys_(buildRangeMap(mediaKeyName, 0, 6))
    , mouseButtons_(buildMap(mouseButtonName, {0, 1, 2, 4, 8, 16}))
    , mouseEdges_(buildRangeMap(mouseEdgeName, 0, 3))
    , keyboardKeys_(buildRangeMap(keyboardKeyName, 0, 92))
    , keyboardEdges_(buildRangeMap(keyboardEdgeName, 0, 3))
    , keyboardModifiers_(buildMap(keyboardModifierName, {0, 1, 2, 4, 8, 16}))
    , midiMessageTypes_(buildRangeMap(midiMessageTypeName, 8, 14))
    , mscCommandFormats_(buildMap(mscCommandFormatName, {1, 2, 127}))
    , mscCommands_(buildMap(mscCommandName, {1, 2, 3, 4, 6}))
    , mmcCommands_(buildMap(mmcCommandName, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13}))
{
    // Escape sits apart from the other keys: 93-99 are media keys, reached only
    // through the media-key table.
    constexpr std::uint32_t kEscape = kKeyIndexCount - 1;
    keyboardKeys_.emplace(keyboardKeyName(kEscape), kEscape);
}

// Built on the first call, and C++ runs that initialisation once even when several threads arrive
// together. The object is const afterwards, so lookups change nothing.
const ScriptVocabulary& ScriptVocabulary::instance()
{
    static const ScriptVocabulary vocabulary;
    return vocabulary;
}

// Returns 65535 both for an unlisted name and for the listed name "unknown". Only the first calls
// `output`.
std::uint32_t ScriptVocabulary::poseFromString(const std::string& name, const ScriptOutputCallback& output) const
{
    return lookUp(poses_, "Unknown pose", kUnknownPose, name, output);
}

// A miss gives 0, the code of "short", so a caller that ignores the message ends up with a short
// vibration.
std::uint32_t ScriptVocabulary::vibrationTypeFromString(const std::string& name,
                                                        const ScriptOutputCallback& output) const
{
    return lookUp(vibrationTypes_, "Unknown vibration type", 0, name, output);
}

std::uint32_t ScriptVocabulary::unlockTypeFromString(const std::string& name,
                                                     const ScriptOutputCallback& output) const
{
    return lookUp(unlockTypes_, "Unknown unlock type", 0, name, output);
}

std::uint32_t ScriptVocabulary::mediaKeyFromString(const std::string& name, const ScriptOutputCallback& output) const
{
    return lookUp(mediaKeys_, "Unknown media key", 0, name, output);
}

std::uint32_t ScriptVocabulary::mouseButtonFromString(const std::string& name,
                                                      const ScriptOutputCallback& output) const
{
    return lookUp(mouseButtons_, "Unknown mouse button", 0, name, output);
}

std::uint32_t ScriptVocabulary::mouseEdgeFromString(const std::string& name, const ScriptOutputCallback& output) const
{
    return lookUp(mouseEdges_, "Unknown mouse edge", 0, name, output);
}

// The fallback 0 is itself the code of a key. A caller that must refuse unknown names has to watch
// the callback, as the JSON reader does.
std::uint32_t ScriptVocabulary::keyboardKeyFromString(const std::string& name,
                                                      const ScriptOutputCallback& output) const
{
    return lookUp(keyboardKeys_, "Unknown keyboard key", 0, name, output);
}

std::uint32_t ScriptVocabulary::keyboardEdgeFromString(const std::string& name,
                                                       const ScriptOutputCallback& output) const
{
    return lookUp(keyboardEdges_, "Unknown keyboard edge", 0, name, output);
}

// The fallback 0 equals "none" and sets no bit when combined into a mask.
std::uint32_t ScriptVocabulary::keyboardModifierFromString(const std::string& name,
                                                           const ScriptOutputCallback& output) const
{
    return lookUp(keyboardModifiers_, "Unknown keyboard modifier", 0, name, output);
}
