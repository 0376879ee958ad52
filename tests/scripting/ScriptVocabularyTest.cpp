/*
 * Checks the names that scripts use for poses, keys, buttons, edges and command types against
 * their numeric values, in both directions where a lookup by name exists. The expected pairs are
 * written out here on their own, so a change in the vocabulary shows up as a difference. Further
 * tests fix what unknown names and unlisted values give. The last one ties the keyboard names to
 * Qt's keys through the key code they share.
 */
#include "scripting/KeyNames.h"
#include "scripting/ScriptVocabulary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pair = std::pair<std::uint32_t, std::string>;
using FromName = std::uint32_t (ScriptVocabulary::*)(const std::string&, const ScriptOutputCallback&) const;
using ToName = std::string (*)(std::uint32_t);

// One vocabulary with its expected pairs. The lookup by name is a member function that takes a
// callback for messages, while the way back is a free function.
struct Table {
    const char* what;
    FromName fromName; // null for the tables without a lookup
    ToName toName;
    std::vector<Pair> pairs;
};

// Lists the expected keyboard names by code, in blocks: 0 is null, then letters, digits, function
// keys, the named keys and, apart from them, escape.
std::vector<Pair> keyboardKeys()
{
    std::vector<Pair> pairs = {{0, "null"}};
    // "a" is 1 and "z" is 26.
    for (char c = 'a'; c <= 'z'; ++c)
        pairs.push_back({std::uint32_t(c - 'a' + 1), std::string(1, c)});
    // "1" is 27 and "9" is 35. Zero follows nine, as on a keyboard, so it gets 36 and is added
    // separately.
    for (int digit = 1; digit <= 9; ++digit)
        pairs.push_back({std::uint32_t(26 + digit), std::to_string(digit)});
    pairs.push_back({36, "0"});
    // "f1" is 37 and "f20" is 56.
    for (int f = 1; f <= 20; ++f)
        pairs.push_back({std::uint32_t(36 + f), "f" + std::to_string(f)});
    const char* rest[] = {"left_arrow", "right_arrow", "up_arrow", "down_arrow", "home", "end", "pageup",
                          "pagedown", "backspace", "delete", "space", "tab", "return", "backtick", "minus",
                          "equal", "leftbracket", "rightbracket", "backslash", "semicolon", "quote", "comma",
                          "period", "forwardslash", "left_shift", "right_shift", "left_alt", "right_alt",
                          "left_control", "right_control", "left_command", "right_command", "left_win",
                          "right_win", "function", "capslock"};
    // Each name takes the next code, from left_arrow at 57 to capslock at 92. The order of the
    // list is therefore part of the expectation: a name put in the middle moves all those after
    // it.
    std::uint32_t code = 57;
    for (const char* name : rest)
        pairs.push_back({code++, name});
    // Escape does not continue the run; codes 93 to 99 are left out of the pairs.
    pairs.push_back({100, "escape"});
    return pairs;
}

std::vector<Table> tables()
{
    using V = ScriptVocabulary;
    // Mouse buttons and keyboard modifiers are single bits (1, 2, 4, 8, 16), so values can be
    // combined. The MIDI, MSC and MMC tables have a null lookup because they are checked from
    // value to name only. Gaps such as MMC 12 are intended; a later test expects an empty name
    // there.
    return {
        {"pose", &V::poseFromString, poseVocabularyName,
         {{0, "rest"}, {1, "fist"}, {2, "waveIn"}, {3, "waveOut"}, {4, "fingersSpread"}, {5, "doubleTap"},
          {65535, "unknown"}}},
        {"vibration type", &V::vibrationTypeFromString, vibrationTypeName, {{0, "short"}, {1, "medium"}, {2, "long"}}},
        {"unlock type", &V::unlockTypeFromString, unlockTypeName, {{0, "timed"}, {1, "hold"}}},
        {"media key", &V::mediaKeyFromString, mediaKeyName,
         {{0, "null"}, {1, "mute"}, {2, "volume_down"}, {3, "volume_up"}, {4, "play_pause"}, {5, "next"},
          {6, "previous"}}},
        {"mouse button", &V::mouseButtonFromString, mouseButtonName,
         {{0, "none"}, {1, "left"}, {2, "right"}, {4, "center"}, {8, "button_4"}, {16, "button_5"}}},
        {"mouse edge", &V::mouseEdgeFromString, mouseEdgeName, {{0, "none"}, {1, "down"}, {2, "up"}, {3, "click"}}},
        {"keyboard key", &V::keyboardKeyFromString, keyboardKeyName, keyboardKeys()},
        {"keyboard edge", &V::keyboardEdgeFromString, keyboardEdgeName,
         {{0, "none"}, {1, "down"}, {2, "up"}, {3, "press"}}},
        {"keyboard modifier", &V::keyboardModifierFromString, keyboardModifierName,
         {{0, "none"}, {1, "shift"}, {2, "control"}, {4, "alt"}, {8, "command"}, {16, "win"}}},
        {"MIDI message type", nullptr, midiMessageTypeName,
         {{8, "noteOff"}, {9, "noteOn"}, {10, "polyAftertouch"}, {11, "controlChange"}, {12, "programChange"},
          {13, "aftertouch"}, {14, "pitchBend"}}},
        {"MSC command format", nullptr, mscCommandFormatName, {{1, "generalLight"}, {2, "movingLight"}, {127, "all"}}},
        {"MSC command", nullptr, mscCommandName, {{1, "go"}, {2, "stop"}, {3, "resume"}, {4, "timedGo"}, {6, "set"}}},
        {"MMC command", nullptr, mmcCommandName,
         {{1, "stop"}, {2, "play"}, {3, "deferredPlay"}, {4, "fastForward"}, {5, "rewind"}, {6, "recordStrobe"},
          {7, "recordExit"}, {8, "recordPause"}, {9, "pause"}, {10, "eject"}, {11, "chase"}, {13, "MMCReset"}}},
    };
}

TEST(ScriptVocabulary, EveryNameGivesItsValueAndBackWithoutAMessage)
{
    const ScriptVocabulary& vocabulary = ScriptVocabulary::instance();
    for (const Table& table : tables()) {
        for (const auto& [value, name] : table.pairs) {
            SCOPED_TRACE(std::string(table.what) + " " + name);
            EXPECT_EQ(table.toName(value), name);
            // Must come before the call below, since calling through a null member pointer is
            // undefined.
            if (!table.fromName)
                continue;
            std::vector<std::string> lines;
            // The inner parentheses are required: a call binds more tightly than .* does.
            EXPECT_EQ((vocabulary.*table.fromName)(name, [&](const std::string& line) { lines.push_back(line); }),
                      value);
            // In most tables an unknown name also gives 0, so for names such as "null" or "none"
            // just the missing message shows that the name was found.
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(ScriptVocabulary, UnknownNamesGiveOneLineAndTheDefault)
{
    using V = ScriptVocabulary;
    // One failed lookup: the value returned instead and the full text of the message.
    struct Case {
        FromName fromName;
        std::string name;
        std::uint32_t value;
        std::string line;
    };
    // Poses fall back to 65535, the others to 0. Names must match in case ("Escape" fails) and
    // belong to the table asked: "volume_up" is a media key, not a keyboard key. "keys_count" is
    // refused as input although the way back gives it for the code after the last key.
    const Case cases[] = {
        {&V::poseFromString, "wavein", 65535, "Unknown pose: wavein"},
        {&V::poseFromString, "", 65535, "Unknown pose: "},
        {&V::vibrationTypeFromString, "Short", 0, "Unknown vibration type: Short"},
        {&V::unlockTypeFromString, "forever", 0, "Unknown unlock type: forever"},
        {&V::mediaKeyFromString, "keys_count", 0, "Unknown media key: keys_count"},
        {&V::mouseButtonFromString, "middle", 0, "Unknown mouse button: middle"},
        {&V::mouseEdgeFromString, "press", 0, "Unknown mouse edge: press"},
        {&V::keyboardKeyFromString, "volume_up", 0, "Unknown keyboard key: volume_up"},
        {&V::keyboardKeyFromString, "media_play_pause", 0, "Unknown keyboard key: media_play_pause"},
        {&V::keyboardKeyFromString, "keys_count", 0, "Unknown keyboard key: keys_count"},
        {&V::keyboardKeyFromString, "Escape", 0, "Unknown keyboard key: Escape"},
        {&V::keyboardEdgeFromString, "Press", 0, "Unknown keyboard edge: Press"},
        {&V::keyboardModifierFromString, "ctrl", 0, "Unknown keyboard modifier: ctrl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> lines;
        EXPECT_EQ((ScriptVocabulary::instance().*c.fromName)(
                      c.name, [&](const std::string& line) { lines.push_back(line); }),
                  c.value);
        // Comparing the whole vector also rules out a second message.
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        // A callback that does nothing still gets the default.
        EXPECT_EQ((ScriptVocabulary::instance().*c.fromName)(c.name, [](const std::string&) {}), c.value);
    }
}

TEST(ScriptVocabulary, NamesOfUnlistedValues)
{
    struct Case {
        ToName toName;
        std::uint32_t value;
        std::string name;
    };
    // What comes back for values outside the lists differs by table: "<invalid>", "unknown",
    // "none" or an empty string. The two pose functions part ways at 6. For keyboard keys, 101
    // still gives the closing entry "keys_count", while 102 and the largest 32-bit value are past
    // the end and give an empty string.
    const Case cases[] = {
        {poseName, 6, "<invalid>"},
        {poseVocabularyName, 6, "unknown"},
        {poseName, 65535, "unknown"},
        {vibrationTypeName, 3, "none"},
        {unlockTypeName, 2, ""},
        {mouseButtonName, 3, ""},
        {keyboardModifierName, 32, ""},
        {keyboardKeyName, 101, "keys_count"},
        {keyboardKeyName, 102, ""},
        {keyboardKeyName, 0xFFFFFFFFu, ""},
        {mediaKeyName, 7, "keys_count"},
        {mediaKeyName, 8, ""},
        {mmcCommandName, 12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.toName(c.value), c.name);
    }
    // For the listed poses both functions must agree.
    for (std::uint32_t pose = 0; pose <= 5; ++pose)
        EXPECT_EQ(poseName(pose), poseVocabularyName(pose));
}

// The names are indexed by the key codes the injector and the Qt conversions
// use; a shifted name table would press the wrong keys.
TEST(ScriptVocabulary, KeyNamesSitAtTheKeyCodesOfTheKeyTables)
{
    // One entry more than there are key codes: the last holds "keys_count".
    ASSERT_EQ(keyboardKeyNames.size(), std::size_t(kKeyIndexCount + 1));
    // A null entry would be a code without a name, and could not be used as a string.
    for (const char* name : keyboardKeyNames)
        ASSERT_NE(name, nullptr);
    for (const char* name : mediaKeyNames)
        ASSERT_NE(name, nullptr);
    // Many samples sit at the ends of a block, such as a and z, 1 and 0, or f1 and f20, where a
    // name too many or too few shows up.
    const std::pair<const char*, int> samples[] = {
        {"a", Qt::Key_A},         {"z", Qt::Key_Z},           {"1", Qt::Key_1},
        {"0", Qt::Key_0},         {"f1", Qt::Key_F1},         {"f20", Qt::Key_F20},
        {"left_arrow", Qt::Key_Left}, {"pagedown", Qt::Key_PageDown}, {"return", Qt::Key_Return},
        {"backtick", Qt::Key_QuoteLeft}, {"forwardslash", Qt::Key_Slash}, {"capslock", Qt::Key_CapsLock},
        {"escape", Qt::Key_Escape},
    };
    for (const auto& [name, qtKey] : samples) {
        SCOPED_TRACE(name);
        // The callback can be left out because these names are all known, and a known name writes
        // no message.
        const std::uint32_t code = ScriptVocabulary::instance().keyboardKeyFromString(name, nullptr);
        // Goes from name to code to Qt key, so the name table and the key table must agree on the
        // code.
        EXPECT_EQ(keyIndexToQtKey(int(code)), qtKey);
    }
    // Qt has a single Key_Shift for both sides, so the left modifiers are checked by their index
    // constants instead.
    EXPECT_STREQ(keyboardKeyNames[KeyIndexLeftShift], "left_shift");
    EXPECT_STREQ(keyboardKeyNames[KeyIndexLeftControl], "left_control");
    EXPECT_STREQ(keyboardKeyNames[KeyIndexLeftAlt], "left_alt");
    EXPECT_STREQ(keyboardKeyNames[KeyIndexLeftWindows], "left_win");
    EXPECT_STREQ(keyboardKeyNames[kKeyIndexCount], "keys_count");
}

} // namespace
