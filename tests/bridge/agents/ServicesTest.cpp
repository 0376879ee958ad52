// The small shell services the control routing uses: unique connector file
// names, grouped settings and the data locations.

#include "bridge/services/DataLocations.h"
#include "bridge/services/SettingsGroup.h"
#include "bridge/services/UniqueNames.h"
#include "tests/bridge/agents/TestDirectories.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>

#include <stdexcept>

namespace {

TEST(UniqueNamesTest, CountsUpFromTheFreeName)
{
    struct Case {
        QStringList taken;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "mouse.vav", "mouse.vav"},
        {{"mouse.vav"}, "mouse.vav", "mouse(2).vav"},
        {{"mouse.vav", "mouse(2).vav"}, "mouse.vav", "mouse(3).vav"},
        {{"Mouse.vav"}, "mouse.vav", "mouse.vav"}, // case-sensitive
        {{}, "notes", "notes.vav"},
        {{"a.b.vav"}, "a.b.vav", "a.b(2).vav"},
        {{}, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(makeUniqueSuffixedName(c.taken, c.name).toStdString(), c.expected) << c.name;
}

TEST(UniqueNamesTest, ArmbandNamesFitTwentyBytesAndCountUp)
{
    struct Case {
        QStringList taken;
        QString user;
        QString expected;
    };
    const QString fourteen = QStringLiteral("Alexandra Bell"); // 14 bytes: exactly fits "'s Vav"
    const Case cases[] = {
        {{}, "Alex", "Alex's Vav"},
        {{"Alex's Vav"}, "Alex", "Alex's Vav #2"},
        {{"Alex's Vav", "Alex's Vav #2"}, "Alex", "Alex's Vav #3"},
        {{"alex's Vav"}, "Alex", "Alex's Vav"}, // case-sensitive
        {{}, "", "My Vav"},
        {{"My Vav"}, "", "My Vav #2"},
        // A blank or padded user name is trimmed first.
        {{}, "   ", "My Vav"},
        {{"My Vav"}, " \t ", "My Vav #2"},
        {{}, "  Alex  ", "Alex's Vav"},
        // 20 bytes leave no room: the first word is tried.
        {{}, "Maximilian Alexander", "Maximilian's Vav"},
        {{}, fourteen, "Alexandra Bell's Vav"},
        // At n = 2 only 11 bytes remain beside " #2": retry with the first
        // word, which starts counting again.
        {{fourteen + "'s Vav"}, fourteen, "Alexandra's Vav"},
        // Bytes, not characters: "Zoë" is 4 bytes.
        {{}, QStringLiteral("Zo\u00eb"), QStringLiteral("Zo\u00eb's Vav")},
        {{}, QStringLiteral("Zo\u00eb Bellingham"), QStringLiteral("Zo\u00eb's Vav")}, // 14 chars, 15 bytes
        {{}, QStringLiteral("\u00c9milie Abcdef"), QStringLiteral("\u00c9milie Abcdef's Vav")}, // 14 bytes
        // One long word, and a long first word, give "My Vav".
        {{}, "Bartholomewsonsmith", "My Vav"},
        {{"My Vav"}, "Bartholomewsonsmith", "My Vav #2"},
        {{}, "Bartholomewsonsmith Lee", "My Vav"},
    };
    for (const Case& c : cases) {
        const QString name = makeUniqueArmbandName(c.taken, c.user);
        EXPECT_EQ(name.toStdString(), c.expected.toStdString()) << c.user.toStdString();
        EXPECT_LE(name.toUtf8().size(), kMaxArmbandNameLength) << c.user.toStdString();
    }
}

TEST(SettingsGroupTest, TheGroupIsClosedAlsoWhenTheFunctionThrows)
{
    agenttest::prepareTestDirectories();
    QSettings settings;
    EXPECT_EQ(withSettingsGroup(settings, "g", [&] {
                  settings.setValue("k", 3);
                  return settings.value("k").toInt();
              }),
              3);
    EXPECT_EQ(settings.group(), "");
    EXPECT_THROW(withSettingsGroup(settings, "g", [] { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(settings.group(), "");
    EXPECT_EQ(settings.value("g/k").toInt(), 3);
    settings.clear();
}

TEST(DataLocationsTest, DirectoriesEndWithASlash)
{
    agenttest::prepareTestDirectories();
    EXPECT_TRUE(userScriptsDirectory().endsWith("/Vav Test Labs/Agents Test/scripts/"))
        << userScriptsDirectory().toStdString();
    EXPECT_TRUE(builtInScriptsDirectory().endsWith("/Resources/scripts/"));
}

} // namespace
