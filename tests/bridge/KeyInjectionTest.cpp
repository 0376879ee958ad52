/*
 * Checks how key and mouse requests turn into input events, and the tables that translate between
 * key indexes, virtual key codes and Qt values. The sending tests pass a RecordingBackend, which
 * notes each event as text, and compare the whole list, so order and absence count as well.
 * Actions are bits, 1 for press and 2 for release; modifiers are a mask.
 */
#include "bridge/platform/DefaultInputBackend.h"
#include "bridge/platform/KeyInjection.h"
#include "bridge/platform/KeyTables.h"
#include "bridge/platform/RecordingBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;

TEST(SendKeyPressTest, KeyAndModifierSequences)
{
    struct Case {
        const char* name;
        int key;
        int action;
        int modifiers;
        Events expected;
    };
    // Modifier bits 1, 2, 4 and 16 stand for keys 81, 85, 83 and 89. They go down before the key
    // and come up after it, in the same order both times. Mask 1 | 2 with action 3 thus gives 81
    // and 85 down, the key down and up, then 81 and 85 up. A key without a code still sends its
    // modifiers, while an index outside the table sends nothing.
    const Case cases[] = {
        {"F2 pressed and released", 38, 3, 0, {"key 38 down", "key 38 up"}},
        {"shift+control+A",
         1,
         3,
         1 | 2,
         {"key 81 down", "key 85 down", "key 1 down", "key 1 up", "key 81 up", "key 85 up"}},
        {"every modifier; bit 8 sends nothing",
         1,
         3,
         1 | 2 | 4 | 8 | 16,
         {"key 81 down", "key 85 down", "key 83 down", "key 89 down", "key 1 down", "key 1 up", "key 81 up",
          "key 85 up", "key 83 up", "key 89 up"}},
        {"press only", 1, 1, 4, {"key 83 down", "key 1 down"}},
        {"release only", 1, 2, 16, {"key 1 up", "key 89 up"}},
        {"key without a code: modifiers only", 87, 3, 1, {"key 81 down", "key 81 up"}},
        {"no key: modifiers only", 0, 3, 2, {"key 85 down", "key 85 up"}},
        {"no action", 5, 0, 1, {}},
        // Regression: indexes were not checked against the 101-entry tables.
        {"index past the table", 101, 3, 1, {}},
        {"negative index", -1, 3, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBackend backend;
        sendKeyPress(backend, c.key, c.action, c.modifiers);
        EXPECT_EQ(backend.events(), c.expected);
    }
}

TEST(SendKeyPressTest, WithoutABackendUsesTheProcessWideOne)
{
    RecordingBackend backend;
    setDefaultInputBackend(&backend);
    sendKeyPress(100, 3, 0);
    // The default is a pointer to this local backend, so it is cleared before the backend goes out
    // of scope.
    setDefaultInputBackend(nullptr);
    EXPECT_EQ(backend.events(), (Events{"key 100 down", "key 100 up"}));
}

TEST(SendMouseButtonTest, OneEventForKnownButtonsOnly)
{
    RecordingBackend backend;
    // Buttons are the single bits 1, 2 and 4. Button 0, button 8 and action 0 add nothing, so six
    // calls leave three events.
    sendMouseButton(backend, 1, 1);
    sendMouseButton(backend, 2, 2);
    sendMouseButton(backend, 4, 3); // press wins
    sendMouseButton(backend, 0, 1);
    sendMouseButton(backend, 8, 1);
    sendMouseButton(backend, 1, 0);
    EXPECT_EQ(backend.events(), (Events{"button 1 down", "button 2 up", "button 4 down"}));
}

TEST(KeyTablesTest, VirtualKeyCodes)
{
    // Mostly the ends of runs: indexes 1 to 26 span 0x41 to 0x5A, 25 apart on both sides. Code 0
    // means no key, both for gaps such as 87 and for indexes out of range.
    const struct {
        int index;
        int code;
    } cases[] = {
        {0, 0},     {1, 0x41},   {26, 0x5A},  {27, 0x31},  {35, 0x39},  {36, 0x30},  {37, 0x70},
        {38, 0x71}, {56, 0x83},  {57, 0x25},  {58, 0x27},  {59, 0x26},  {60, 0x28},  {61, 0x24},
        {64, 0x22}, {65, 0x08},  {69, 0x0D},  {70, 0xC0},  {80, 0xBF},  {81, 0xA0},  {83, 0x12},
        {84, 0x12}, {86, 0xA3},  {87, 0},     {88, 0},     {90, 0x5C},  {91, 0},     {92, 0x14},
        {93, 0xAF}, {99, 0xB3},  {100, 0x1B}, {101, 0},    {-1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyIndexToVirtualKey(c.index), c.code) << "index " << c.index;
}

TEST(KeyTablesTest, QtKeysConvertBothWays)
{
    EXPECT_EQ(keyIndexToQtKey(1), Qt::Key_A);
    EXPECT_EQ(keyIndexToQtKey(36), Qt::Key_0);
    EXPECT_EQ(keyIndexToQtKey(70), Qt::Key_QuoteLeft);
    EXPECT_EQ(keyIndexToQtKey(101), Qt::Key_unknown);
    EXPECT_EQ(keyIndexToQtKey(-7), Qt::Key_unknown);

    // Left and right variants resolve to the left key.
    EXPECT_EQ(qtKeyToKeyIndex(Qt::Key_Shift), 81);
    EXPECT_EQ(qtKeyToKeyIndex(Qt::Key_Alt), 83);
    EXPECT_EQ(qtKeyToKeyIndex(Qt::Key_Control), 85);
    EXPECT_EQ(qtKeyToKeyIndex(Qt::Key_Meta), 89);
    EXPECT_EQ(qtKeyToKeyIndex(Qt::Key_Launch0), 0);
    EXPECT_EQ(qtKeyToKeyIndex(Qt::Key_unknown), 0);

    // Every key with a Qt code comes back to an index with that same code.
    for (int index = 0; index < kKeyIndexCount; ++index) {
        // Indexes that share a Qt key come back as one of them, no higher than the lowest, so the
        // index itself need not survive. An index without a Qt key gives Key_unknown, which comes
        // back as 0, so index 0 has to give Key_unknown as well.
        const int qtKey = keyIndexToQtKey(index);
        const int back = qtKeyToKeyIndex(qtKey);
        EXPECT_LE(back, index);
        EXPECT_EQ(keyIndexToQtKey(back), qtKey) << "index " << index;
    }
}

TEST(KeyTablesTest, ModifierAndButtonConversions)
{
    // The keypad flag has no bit in the mask and is dropped.
    EXPECT_EQ(qtModifiersToMask(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier
                                | Qt::KeypadModifier),
              1 | 2 | 4 | 16);
    EXPECT_EQ(qtModifiersToMask(Qt::NoModifier), 0);
    // Bit 8 reads as Control, but Control is written as bit 2, so a mask of 8 does not survive the
    // round trip.
    EXPECT_EQ(maskToQtModifiers(8), Qt::KeyboardModifiers(Qt::ControlModifier));
    EXPECT_EQ(maskToQtModifiers(1 | 4 | 16), Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    EXPECT_EQ(maskToQtModifiers(qtModifiersToMask(Qt::ShiftModifier | Qt::ControlModifier)),
              Qt::ShiftModifier | Qt::ControlModifier);

    EXPECT_EQ(qtMouseButtonToButton(Qt::LeftButton), 1);
    EXPECT_EQ(qtMouseButtonToButton(Qt::RightButton), 2);
    EXPECT_EQ(qtMouseButtonToButton(Qt::MiddleButton), 4);
    // Other buttons give 0, for which sendMouseButton sends nothing.
    EXPECT_EQ(qtMouseButtonToButton(Qt::BackButton), 0);
}

} // namespace
