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
        {"\xe9t\xe9.vav", "/", "/\xe9t\xe9.vav"},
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
    QByteArrayList asked;
};

TEST_F(InstallScriptPollerTest, TakesAPendingPathFreesTheBlockThenAsks)
{
    struct Case {
        const char* name;
        QByteArray block;
        QByteArrayList expected;
    };
    QByteArray unterminated(kBlock, 'b');
    unterminated.replace(0, 5, "/tmp/");
    const std::vector<Case> cases = {
        {"free block", QByteArray(kBlock, '\0'), {}},
        {"a path", pending("/home/user/probe.vav"), {"/home/user/probe.vav"}},
        {"UTF-8 bytes", pending("/home/\xc3\xbcser/\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87.vav"),
         {"/home/\xc3\xbcser/\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87.vav"}},
        // Not valid UTF-8 (a Latin-1 name): the same bytes, never a
        // replacement character, or the file could not be opened.
        {"Latin-1 bytes", pending("/home/user/caf\xe9.vav"), {"/home/user/caf\xe9.vav"}},
        // From a writer that does not keep to the NUL: read up to byte 258.
        {"no terminator", unterminated, {unterminated.left(kBlock - 1)}},
        // It would resolve against this process's folder, not the writer's.
        {"relative path refused", pending("probe.vav"), {}},
        {"relative path with a folder refused", pending("../home/user/probe.vav"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        channel.block = c.block;
        InstallScriptPoller poller(&channel, [&](const QByteArray& path) {
            EXPECT_EQ(channel.block, QByteArray(kBlock, '\0')) << "free before the question";
            EXPECT_FALSE(channel.locked) << "nobody waits on the lock during the question";
            asked << path;
        });
        poller.poll();
        EXPECT_EQ(asked, c.expected);
        EXPECT_EQ(channel.block, QByteArray(kBlock, '\0')) << "taken, asked about or refused";
        EXPECT_EQ(poller.queued(), 0);
        EXPECT_EQ(channel.unlockedAccesses, 0);
    }
}

TEST_F(InstallScriptPollerTest, LeavesThePathWhileAnotherProcessHoldsTheLock)
{
    InstallScriptPoller poller(&channel, [&](const QByteArray& path) { asked << path; });
    channel.block = pending("/tmp/probe.vav");
    channel.busy = true;
    poller.poll();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(channel.block, pending("/tmp/probe.vav"));
    channel.busy = false;
    poller.poll();
    EXPECT_EQ(asked, QByteArrayList{"/tmp/probe.vav"});
}

// The question is a modal box: its nested event loop keeps the poll timer
// running. Paths arriving meanwhile are taken at once (their writers need not
// wait) and asked about after the answer, one question at a time.
TEST_F(InstallScriptPollerTest, TakesPathsDuringAQuestionAndAsksThemOneAtATime)
{
    InstallScriptPoller* self = nullptr;
    int open = 0;
    int mostOpen = 0;
    QByteArrayList takenDuringFirst;
    InstallScriptPoller poller(&channel, [&](const QByteArray& path) {
        asked << path;
        mostOpen = std::max(mostOpen, ++open);
        if (path == "/tmp/first.vav") {
            // Two second starts write their paths while the first question
            // is open, one after the other.
            for (const QByteArray& next : {QByteArray("/tmp/second.vav"), QByteArray("/tmp/third.vav")}) {
                channel.block = pending(next);
                QEventLoop modal;
                QTimer::singleShot(1500, &modal, &QEventLoop::quit);
                modal.exec();
                self->poll(); // a round that falls into the same nested loop
                if (channel.block == QByteArray(kBlock, '\0'))
                    takenDuringFirst << next;
            }
        }
        --open;
    });
    self = &poller;
    channel.block = pending("/tmp/first.vav");
    poller.start();

    QEventLoop loop;
    QTimer::singleShot(8000, &loop, &QEventLoop::quit);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (asked.size() == 3)
            loop.quit();
    });
    check.start(50);
    loop.exec();

    EXPECT_EQ(takenDuringFirst, (QByteArrayList{"/tmp/second.vav", "/tmp/third.vav"}));
    EXPECT_EQ(asked, (QByteArrayList{"/tmp/first.vav", "/tmp/second.vav", "/tmp/third.vav"}));
    EXPECT_EQ(mostOpen, 1);
}

// Any modal box of the program (the about box, the dongle question, a
// start-up error) holds the question back, but not the second start: its
// path is taken at once and asked about once the box is gone.
TEST_F(InstallScriptPollerTest, TakesThePathWhileAModalBoxIsOpenAndAsksAfterIt)
{
    InstallScriptPoller poller(&channel, [&](const QByteArray& path) { asked << path; });
    channel.block = pending("/tmp/probe.vav");
    QDialog box;
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    poller.poll();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(channel.block, QByteArray(kBlock, '\0')) << "the writer is not kept waiting";
    channel.block = pending("/tmp/other.vav");
    poller.poll();
    EXPECT_EQ(channel.block, QByteArray(kBlock, '\0'));
    EXPECT_EQ(poller.queued(), 2);
    box.hide();
    poller.poll();
    EXPECT_EQ(asked, QByteArrayList{"/tmp/probe.vav"}) << "one question a round";
    poller.poll();
    EXPECT_EQ(asked, (QByteArrayList{"/tmp/probe.vav", "/tmp/other.vav"}));
}

// Taken paths wait in memory: a flood of hand-offs behind a box that stays
// open must not grow it without end. Past the bound the block stays full and
// the writers wait as for a busy block.
TEST_F(InstallScriptPollerTest, QueueIsBoundedAndTheBlockWaitsPastIt)
{
    bool mayAsk = false;
    InstallScriptPoller poller(&channel, [&](const QByteArray& path) { asked << path; }, [&] { return mayAsk; });
    for (int i = 0; i < InstallScriptPoller::kMaxQueued; ++i) {
        channel.block = pending("/tmp/c" + QByteArray::number(i) + ".vav");
        poller.poll();
        ASSERT_EQ(channel.block, QByteArray(kBlock, '\0')) << i;
    }
    channel.block = pending("/tmp/waiting.vav");
    poller.poll();
    EXPECT_EQ(poller.queued(), InstallScriptPoller::kMaxQueued);
    EXPECT_EQ(channel.block, pending("/tmp/waiting.vav")) << "left in the block";

    mayAsk = true;
    for (int i = 0; i <= InstallScriptPoller::kMaxQueued; ++i)
        poller.poll();
    ASSERT_EQ(asked.size(), InstallScriptPoller::kMaxQueued + 1);
    EXPECT_EQ(asked.first(), "/tmp/c0.vav");
    EXPECT_EQ(asked.last(), "/tmp/waiting.vav") << "taken once there was room, in order";
}

TEST_F(InstallScriptPollerTest, AFailedQuestionDoesNotStopLaterOnes)
{
    InstallScriptPoller poller(&channel, [&](const QByteArray& path) {
        asked << path;
        if (asked.size() == 1)
            throw std::runtime_error("the file went away");
    });
    channel.block = pending("/tmp/a.vav");
    poller.poll();
    channel.block = pending("/tmp/b.vav");
    poller.poll();
    EXPECT_EQ(asked, (QByteArrayList{"/tmp/a.vav", "/tmp/b.vav"}));
}

} // namespace
