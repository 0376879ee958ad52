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
