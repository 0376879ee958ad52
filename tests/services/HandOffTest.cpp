// The hand-off between a second start and the running instance, over the
// in-memory block: the writer's refusals, retries and deadline, and the
// poller's taking, freeing and one-question-at-a-time rule.
#include "services/HandOffWriter.h"
#include "services/InstallScriptPoller.h"
#include "services/platform/InMemoryHandOffChannel.h"
#include "tests/services/CoreTestApp.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kBlock = IHandOffChannel::kBlockSize;

QByteArray pending(const QByteArray& path)
{
    QByteArray block = path.left(kBlock);
    block.append(QByteArray(kBlock - block.size(), '\0'));
    return block;
}

QByteArray pathOfLength(int length)
{
    QByteArray path = "/home/user/";
    path.append(QByteArray(length - path.size() - 4, 'a'));
    path.append(".vav");
    return path;
}

// A writer on a clock of its own: each sleep moves the clock and lets
// `onTick` play the running instance at that moment.
struct SteppedWriter {
    InMemoryHandOffChannel channel;
    qint64 clock = 0;
    int rounds = 0;
    std::function<void(qint64)> onTick = [](qint64) {};

    HandOffWriter::Result write(const QByteArray& path)
    {
        HandOffWriter::Timing timing;
        timing.now = [this] { return clock; };
        timing.sleep = [this](int ms) {
            ++rounds;
            clock += ms;
            onTick(clock);
        };
        return HandOffWriter(channel, timing).write(path);
    }
};

struct WriterCase {
    const char* name;
    QByteArray path;
    QByteArray blockBefore;                 // empty: free
    std::function<void(SteppedWriter&, qint64)> instance; // the running instance over time
    bool reachable;
    HandOffWriter::Result result;
    qint64 writtenAtMs;                     // the clock when the writer returned
};

TEST(HandOffWriterTest, WritesRefusesRetriesAndGivesUp)
{
    const QByteArray probe = "/home/user/probe.vav";
    const QByteArray other = "/home/user/other.vav";
    const auto takeAt = [](qint64 when) {
        return [when](SteppedWriter& w, qint64 now) {
            if (now >= when)
                w.channel.block = QByteArray(kBlock, '\0');
        };
    };
    const auto reachAt = [](qint64 when) {
        return [when](SteppedWriter& w, qint64 now) { w.channel.reachable = now >= when; };
    };
    const auto never = [](SteppedWriter&, qint64) {};
    const std::vector<WriterCase> cases = {
        {"free block", probe, {}, never, true, HandOffWriter::Result::Written, 0},
        {"259 bytes fit with their NUL", pathOfLength(259), {}, never, true, HandOffWriter::Result::Written, 0},
        {"260 bytes are refused", pathOfLength(260), {}, never, true, HandOffWriter::Result::TooLong, 0},
        {"300 bytes are refused", pathOfLength(300), {}, never, true, HandOffWriter::Result::TooLong, 0},
        {"UTF-8 bytes pass unchanged", "/home/\xc3\xbcser/\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87.vav", {}, never, true,
         HandOffWriter::Result::Written, 0},
        {"waits for the previous path to be taken", probe, pending(other), takeAt(2500), true,
         HandOffWriter::Result::Written, 3000},
        {"waits for the block to be made", probe, {}, reachAt(1500), false, HandOffWriter::Result::Written, 2000},
        {"gives up after ten seconds on a block nobody empties", probe, pending(other), never, true,
         HandOffWriter::Result::GaveUp, 10000},
        {"gives up after ten seconds without a running instance", probe, {}, never, false,
         HandOffWriter::Result::GaveUp, 10000},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        SteppedWriter writer;
        if (!c.blockBefore.isEmpty())
            writer.channel.block = c.blockBefore;
        writer.channel.reachable = c.reachable;
        writer.onTick = [&](qint64 now) { c.instance(writer, now); };

        EXPECT_EQ(writer.write(c.path), c.result);
        EXPECT_EQ(writer.clock, c.writtenAtMs);
        EXPECT_FALSE(writer.channel.locked) << "the lock is given back";
        EXPECT_EQ(writer.channel.unlockedAccesses, 0);
        if (c.result == HandOffWriter::Result::Written)
            EXPECT_EQ(writer.channel.block, pending(c.path));
        else if (!c.blockBefore.isEmpty())
            EXPECT_EQ(writer.channel.block, c.blockBefore) << "another's path stays";
        else
            EXPECT_EQ(writer.channel.block, QByteArray(kBlock, '\0')) << "nothing is cut to fit";
    }
}

TEST(HandOffWriterTest, RetriesWhileAnotherProcessHoldsTheLock)
{
    SteppedWriter writer;
    writer.channel.busy = true;
    writer.onTick = [&](qint64 now) { writer.channel.busy = now < 4000; };
    EXPECT_EQ(writer.write("/tmp/probe.vav"), HandOffWriter::Result::Written);
    EXPECT_EQ(writer.clock, 4000);
    EXPECT_EQ(writer.rounds, 4) << "one try a second";
}

TEST(HandOffWriterTest, MakesTheArgumentAbsoluteAsBytes)
{
    struct Case {
        QByteArray argument, cwd, expected;
    };
    const std::vector<Case> cases = {
        {"probe.vav", "/home/user", "/home/user/probe.vav"},
        {"/opt/x/probe.vav", "/home/user", "/opt/x/probe.vav"},
        {"sub/probe.vav", "/", "/sub/probe.vav"},
        {"../probe.vav", "/home/user/", "/home/user/../probe.vav"},
        // Not valid UTF-8: kept byte for byte, never replaced.
        {"\xff\xfe.vav", "/home/\xe9t\xe9", "/home/\xe9t\xe9/\xff\xfe.vav"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HandOffWriter::absolutePath(c.argument, c.cwd), c.expected) << c.argument.constData();
}

class InstallScriptPollerTest : public ::testing::Test {
protected:
    void SetUp() override { coreTestApp(); }

    InMemoryHandOffChannel channel;
    QStringList asked;
};

TEST_F(InstallScriptPollerTest, TakesAPendingPathFreesTheBlockThenAsks)
{
    struct Case {
        const char* name;
        QByteArray block;
        QStringList expected;
    };
    QByteArray unterminated(kBlock, 'b');
    unterminated.replace(0, 5, "/tmp/");
    const std::vector<Case> cases = {
        {"free block", QByteArray(kBlock, '\0'), {}},
        {"a path", pending("/home/user/probe.vav"), {QStringLiteral("/home/user/probe.vav")}},
        {"UTF-8 text", pending("/home/\xc3\xbcser/\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87.vav"),
         {QStringLiteral("/home/\u00fcser/\u043a\u043b\u044e\u0447.vav")}},
        // From a writer that does not keep to the NUL: read up to byte 258.
        {"no terminator", unterminated, {QString::fromLatin1(unterminated.left(kBlock - 1))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        channel.block = c.block;
        InstallScriptPoller poller(&channel, [&](const QString& path) {
            EXPECT_EQ(channel.block, QByteArray(kBlock, '\0')) << "free before the question";
            EXPECT_FALSE(channel.locked) << "nobody waits on the lock during the question";
            asked << path;
        });
        poller.poll();
        EXPECT_EQ(asked, c.expected);
        EXPECT_EQ(channel.block, QByteArray(kBlock, '\0'));
        EXPECT_EQ(channel.unlockedAccesses, 0);
    }
}

TEST_F(InstallScriptPollerTest, LeavesThePathWhileAnotherProcessHoldsTheLock)
{
    InstallScriptPoller poller(&channel, [&](const QString& path) { asked << path; });
    channel.block = pending("/tmp/probe.vav");
    channel.busy = true;
    poller.poll();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(channel.block, pending("/tmp/probe.vav"));
    channel.busy = false;
    poller.poll();
    EXPECT_EQ(asked, QStringList{QStringLiteral("/tmp/probe.vav")});
}

// The question is a modal box: its nested event loop keeps the poll timer
// running. A second path arriving meanwhile must wait for the answer rather
// than stack a second box on the first.
TEST_F(InstallScriptPollerTest, AsksOneQuestionAtATime)
{
    InstallScriptPoller* self = nullptr;
    int open = 0;
    int mostOpen = 0;
    InstallScriptPoller poller(&channel, [&](const QString& path) {
        asked << path;
        mostOpen = std::max(mostOpen, ++open);
        if (path.endsWith(QLatin1String("first.vav"))) {
            // A second start writes its path while the first question is open.
            channel.block = pending("/tmp/second.vav");
            QEventLoop modal;
            QTimer::singleShot(2500, &modal, &QEventLoop::quit);
            modal.exec();
            self->poll(); // a round that falls into the same nested loop
            EXPECT_EQ(channel.block, pending("/tmp/second.vav")) << "left for after the answer";
        }
        --open;
    });
    self = &poller;
    channel.block = pending("/tmp/first.vav");
    poller.start();

    QEventLoop loop;
    QTimer::singleShot(6000, &loop, &QEventLoop::quit);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (asked.size() == 2)
            loop.quit();
    });
    check.start(50);
    loop.exec();

    EXPECT_EQ(asked, (QStringList{QStringLiteral("/tmp/first.vav"), QStringLiteral("/tmp/second.vav")}));
    EXPECT_EQ(mostOpen, 1);
}

// Any modal box of the program (a start-up error, the dongle question, the
// command line's own install question) counts as an open question.
TEST_F(InstallScriptPollerTest, WaitsWhileAnyModalBoxIsOpen)
{
    InstallScriptPoller poller(&channel, [&](const QString& path) { asked << path; });
    channel.block = pending("/tmp/probe.vav");
    QDialog box;
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    poller.poll();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(channel.block, pending("/tmp/probe.vav"));
    box.hide();
    poller.poll();
    EXPECT_EQ(asked, QStringList{QStringLiteral("/tmp/probe.vav")});
}

TEST_F(InstallScriptPollerTest, AFailedQuestionDoesNotStopLaterOnes)
{
    InstallScriptPoller poller(&channel, [&](const QString& path) {
        asked << path;
        if (asked.size() == 1)
            throw std::runtime_error("the file went away");
    });
    channel.block = pending("/tmp/a.vav");
    poller.poll();
    channel.block = pending("/tmp/b.vav");
    poller.poll();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("/tmp/a.vav"), QStringLiteral("/tmp/b.vav")}));
}

} // namespace
