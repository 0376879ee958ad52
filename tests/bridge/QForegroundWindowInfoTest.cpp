/*
 * Feeds a QForegroundWindowInfo from a scripted probe and checks, through a QSignalSpy, that its
 * changed signal fires only when the program or the title differs from what it last held. One test
 * calls poll() by hand, so each step has an exact outcome; the other leaves polling to the
 * object's timer and therefore needs an event loop. The probe's strings are set before each poll,
 * and the signal's arguments are read afterwards.
 */
#include "bridge/platform/IForegroundProbe.h"
#include "bridge/platform/QForegroundWindowInfo.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

QCoreApplication& application()
{
    // Qt keeps references to argc and argv for the life of the application object, so they are
    // static like the object itself. A process may hold only one QCoreApplication, which is why
    // the tests share this one.
    static int argc = 1;
    static char name[] = "bridge_foreground_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class ScriptedProbe : public IForegroundProbe {
public:
    bool probe(std::string& appName, std::string& windowTitle) override
    {
        ++calls;
        appName = app;
        windowTitle = title;
        return true;
    }
    std::string app;
    std::string title;
    int calls = 0;
};

class QForegroundWindowInfoTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    std::pair<QString, QString> signalArgs(const QSignalSpy& spy, int i)
    {
        return {spy.at(i).at(0).toString(), spy.at(i).at(1).toString()};
    }

    ScriptedProbe probe;
};

TEST_F(QForegroundWindowInfoTest, AnnouncesEachChangeOnce)
{
    // A long interval: the test drives the polls itself.
    QForegroundWindowInfo info(&probe, 1000000);
    QSignalSpy spy(&info, &QForegroundWindowInfo::changed);

    info.poll(); // ("", "") is what it already holds
    EXPECT_EQ(spy.count(), 0);

    const struct {
        const char* app;
        const char* title;
        bool announced;
    } steps[] = {
        {"editor", "notes.txt", true},
        {"editor", "notes.txt", false},
        {"editor", "todo.txt", true}, // same program, new title
        {"browser", "todo.txt", true}, // new program, same title
        {"", "", true},                // no foreground window any more
        {"", "", false},
        {"gr\xc3\xa4" "fe", "\xe2\x82\xac 5", true},
    };
    // Counts the emissions so far, so expected - 1 is the index of the newest; it ends at 5 after
    // the seven steps.
    int expected = 0;
    for (const auto& step : steps) {
        probe.app = step.app;
        probe.title = step.title;
        info.poll();
        if (step.announced) {
            ++expected;
            ASSERT_EQ(spy.count(), expected) << step.app << " / " << step.title;
            EXPECT_EQ(signalArgs(spy, expected - 1),
                      std::make_pair(QString::fromUtf8(step.app), QString::fromUtf8(step.title)));
        } else {
            EXPECT_EQ(spy.count(), expected) << step.app << " / " << step.title;
        }
        std::string app;
        std::string title;
        info.current(app, title);
        EXPECT_EQ(app, step.app);
        EXPECT_EQ(title, step.title);
    }
}

TEST_F(QForegroundWindowInfoTest, ItsTimerPollsFromConstruction)
{
    probe.app = "terminal";
    probe.title = "shell";
    QForegroundWindowInfo info(&probe, 10);
    QSignalSpy spy(&info, &QForegroundWindowInfo::changed);
    // Timer events are delivered only while an event loop runs, and wait() runs one, so no tick is
    // lost between the construction and the spy.
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(signalArgs(spy, 0), std::make_pair(QString("terminal"), QString("shell")));
}

} // namespace
