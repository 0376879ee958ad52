// The echo switches: each prints its own records, one compact JSON line each.

#include "tests/datacollection/DataCollectionTestApp.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <picojson.h>

namespace {

// Starts a child process for each set of switches and compares the event names it prints with
// those expected. The child makes the same eight records each time, so the switches alone decide
// what is echoed.
TEST(EchoTest, EachSwitchEchoesItsOwnRecords)
{
    datatest::dataTestApp();
    struct Case {
        QStringList variables;
        std::vector<std::string> echoed;
    };
    // Names follow the child's recording order, and two switches print the union of their groups.
    // Without a switch nothing is printed.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"VAV_CONNECT_LOG_ACTIONS"}, {"event", "string", "motion"}},
        {{"VAV_CONNECT_LOG_FV"}, {"fv", "mpf"}},
        {{"VAV_CONNECT_LOG_EMG"}, {"emg"}},
        {{"VAV_CONNECT_LOG_IMU"}, {"orientation", "vector"}},
        {{"VAV_CONNECT_LOG_EMG", "VAV_CONNECT_LOG_IMU"}, {"emg", "orientation", "vector"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variables.join(' ').toStdString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Switches set in the surrounding shell would add lines, so they are removed before the
        // case sets its own.
        for (const char* name : {"VAV_CONNECT_LOG_ACTIONS", "VAV_CONNECT_LOG_FV", "VAV_CONNECT_LOG_EMG",
                                 "VAV_CONNECT_LOG_IMU"})
            env.remove(name);
        // Any value counts, "0" and the empty text too.
        for (int i = 0; i < c.variables.size(); ++i)
            env.insert(c.variables[i], i % 2 ? QString() : QStringLiteral("0"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(VAV_DATA_ECHO_CHILD, QStringList());
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();

        std::vector<std::string> names;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            // The output ends with a newline, which leaves an empty last piece.
            if (line.isEmpty())
                continue;
            picojson::value record;
            ASSERT_EQ(picojson::parse(record, line.toStdString()), "") << line.toStdString();
            // Writing the parsed record again must give the same bytes, which shows stray spaces
            // or unsorted keys.
            EXPECT_EQ(record.serialize(), line.toStdString()) << "compact, keys in order";
            names.push_back(record.get("eventName").get<std::string>());
        }
        EXPECT_EQ(names, c.echoed);
    }
}

} // namespace
