// Result files: where they go, what a second save writes, and that a failed
// save keeps every record for the next one.

#include "datacollection/DataCollectionWriter.h"
#include "datacollection/RecordChunk.h"
#include "tests/datacollection/DataCollectionTestApp.h"
#include "tests/datacollection/WriterTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using datatest::CapturedWriter;
using datatest::recordTexts;
using datatest::saveAndWait;

// Saves records into temporary folders and reads the files back, counting records to show that
// none is lost or written twice. The fixture opens a session with a fixed id, so file names are
// known beforehand, and runs each test with both values of the writer's flag. Failures come from a
// plain file used as a folder, a tiny mounted disk or a lowered file size limit; that limit and
// its signal handler belong to the whole process and must be put back. Later tests make the spool
// fail, or record an hour of data, and check the memory held.
std::string readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

// Names in a folder, hidden ones included.
QStringList entries(const QString& directory)
{
    // Temporaries of a save start with a dot, so leaving out hidden files would hide exactly what
    // the tests look for.
    return QDir(directory).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The parameter is the writer's first constructor argument. Saving must behave the same for both
// values.
class ResultFileTest : public ::testing::TestWithParam<bool> {
protected:
    ResultFileTest()
        : w(GetParam())
    {
        datatest::dataTestApp();
        w.writer.setAppId("Vez Urezora");
        w.writer.startSession("f81d4fae-7dec-41d0-a765-00a0c91e6bf6");
    }

    // Record i has i as its timestamp and its value, so a test can tell which records a file holds
    // and in what order.
    void record(int count, const char* name = "x")
    {
        for (int i = 0; i < count; ++i)
            w.writer.recordIntEvent(static_cast<std::uint64_t>(i), name, i);
    }

    // Declared before the writer and so destroyed after it: a save still finishing in the writer's
    // destructor has a folder to write to.
    QTemporaryDir dir;
    CapturedWriter w;
    const QString sessionFile = QStringLiteral("f81d4fae-7dec-41d0-a765-00a0c91e6bf6.json");
};

TEST_P(ResultFileTest, AFolderWithOrWithoutATrailingSeparatorGivesOnePath)
{
    // A backslash counts as a separator here too, even where the system would allow it in a name.
    for (const QString& suffix : {QString(), QStringLiteral("/"), QStringLiteral("\\"), QStringLiteral("//")}) {
        QTemporaryDir folder;
        // The same writer saves in each round, and each file still has two records, as a save
        // takes what came since the last one.
        record(2);
        const auto result = saveAndWait(w.writer, folder.path() + suffix);
        ASSERT_TRUE(result.ok) << result.pathOrMessage.toStdString();
        // The name has no number although the session has saved before: a suffix comes in when the
        // folder already holds the name.
        EXPECT_EQ(result.pathOrMessage, folder.path() + "/" + sessionFile);
        EXPECT_EQ(entries(folder.path()), QStringList{sessionFile}) << "nothing beside it, no temporary left";
        const std::string text = readFile(result.pathOrMessage);
        EXPECT_THAT(text, ::testing::StartsWith(R"({"appId":"Vez Urezora","data":[)"));
        EXPECT_EQ(recordTexts(text).size(), 2u);
    }
    EXPECT_TRUE(w.posts->posts().empty()) << "saving posts nothing";
}

TEST_P(ResultFileTest, ALaterSaveWritesANewFileWithTheRecordsSinceTheLastOne)
{
    record(3, "first");
    const auto first = saveAndWait(w.writer, dir.path());
    ASSERT_TRUE(first.ok) << first.pathOrMessage.toStdString();
    // Read before the second save, to prove afterwards that the first file was not touched.
    const std::string firstText = readFile(first.pathOrMessage);

    // Someone else's file holds the next name: it is skipped, never replaced.
    QFile foreign(dir.filePath("f81d4fae-7dec-41d0-a765-00a0c91e6bf6-2.json"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("theirs");
    foreign.close();

    record(2, "second");
    const auto second = saveAndWait(w.writer, dir.path());
    ASSERT_TRUE(second.ok) << second.pathOrMessage.toStdString();
    // The plain name and -2 are both taken, so the search goes on to -3.
    EXPECT_EQ(second.pathOrMessage, dir.filePath("f81d4fae-7dec-41d0-a765-00a0c91e6bf6-3.json"));
    EXPECT_EQ(readFile(first.pathOrMessage), firstText);
    EXPECT_EQ(readFile(foreign.fileName()), "theirs");
    EXPECT_THAT(recordTexts(readFile(second.pathOrMessage)),
                ::testing::ElementsAre(R"({"data":{"value":0},"eventName":"second","timestamp":"0"})",
                                       R"({"data":{"value":1},"eventName":"second","timestamp":"1"})"));
    EXPECT_EQ(w.writer.pendingRecords(), 0u);
    // Saving empties the pending records but does not end the session.
    EXPECT_TRUE(w.writer.isRecording());
}

TEST_P(ResultFileTest, WithoutASessionNothingIsWritten)
{
    record(1);
    // Ends the session while a record is pending, so the save fails for want of a session and not
    // for want of data.
    w.writer.reset();
    const auto result = saveAndWait(w.writer, dir.path());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(entries(dir.path()).isEmpty()) << entries(dir.path()).join(' ').toStdString();
}

TEST_P(ResultFileTest, AFolderThatCannotBeWrittenKeepsTheRecordsForTheNextSave)
{
    // A folder below a plain file cannot exist, even for root.
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString bad = dir.filePath("plain/results");

    record(2, "before");
    const auto failed = saveAndWait(w.writer, bad);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.pathOrMessage,
              "Could not open " + bad + "/" + sessionFile + " to store data collection file.");
    // Recorded after the failure, so the next save has to join the two records set aside with this
    // one, giving three.
    record(1, "after");
    EXPECT_EQ(w.writer.pendingRecords(), 3u);

    const auto saved = saveAndWait(w.writer, dir.path());
    ASSERT_TRUE(saved.ok) << saved.pathOrMessage.toStdString();
    // The failed save used up no name; the first good one still gets the name without a suffix.
    EXPECT_EQ(saved.pathOrMessage, dir.filePath(sessionFile));
    EXPECT_EQ(recordTexts(readFile(saved.pathOrMessage)).size(), 3u);
}

TEST_P(ResultFileTest, AFullDiskIsReportedAndLosesNothing)
{
    const QString small = dir.filePath("small");
    QDir().mkpath(small);
    // Mounting needs privileges. Without them the test is skipped, and the test with the file size
    // limit covers a failing write.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs CAP_SYS_ADMIN";
    // Unmounts on every way out, a failed assertion included, and before the fixture removes the
    // folder around it.
    struct Unmount {
        QString path;
        ~Unmount() { ::umount(QFile::encodeName(path).constData()); }
    } unmount{small};

    // Well above the 64 kB of the mounted disk, so the write fails part way and not at opening.
    record(3000, "big"); // about 180 kB of records
    const auto failed = saveAndWait(w.writer, small);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.pathOrMessage.toStdString(),
              ("Could not write " + small + "/" + sessionFile + " to store data collection file: ").toStdString()
                  + "No space left on device");
    EXPECT_TRUE(entries(small).isEmpty()) << "the torn temporary file is removed";
    // All 3000 are pending again, including those already written to the torn file.
    EXPECT_EQ(w.writer.pendingRecords(), 3000u);

    const auto saved = saveAndWait(w.writer, dir.path());
    ASSERT_TRUE(saved.ok) << saved.pathOrMessage.toStdString();
    EXPECT_EQ(recordTexts(readFile(saved.pathOrMessage)).size(), 3000u);
}

// A save's temporary left behind by a crash goes with the next save into
// that folder; one that a save is writing now (it holds the file's lock) and
// the user's own files stay.
TEST_P(ResultFileTest, TheNextSaveRemovesTheTemporaryOfASaveThatNeverFinished)
{
    // Writes JSON cut off in the middle, as a crash during a save would leave it.
    const auto put = [&](const QString& name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write(R"({"appId":"Vez Urezora","data":[{"da)");
    };
    // A leading dot, the session file's name, a dash and six characters: the form that the next
    // save recognises as a leftover.
    const QString abandoned = QStringLiteral(".0f8fad5b-d9cb-469f-a165-70867728950e.json-Ab3xYz");
    const QString beingWritten = QStringLiteral(".1b4e28ba-2fa1-41d2-883f-0016d3cca427.json-Qq1234");
    // Three near misses: no session id, no leading dot, and an extra ending. A looser match would
    // delete them.
    const QStringList usersOwn{QStringLiteral(".notes.json-backup"),
                               QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e.json-Ab3xYz"),
                               QStringLiteral(".0f8fad5b-d9cb-469f-a165-70867728950e.json-Ab3xYz.keep")};
    for (const QString& name : QStringList{abandoned, beingWritten} + usersOwn)
        put(name);
    // flock() belongs to the open file and not to the process, so a lock taken here also stands
    // against another open of the same file in this process.
    const int writing = ::open(QFile::encodeName(dir.filePath(beingWritten)).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writing, 0);
    ASSERT_EQ(::flock(writing, LOCK_EX), 0);

    record(2);
    const auto saved = saveAndWait(w.writer, dir.path());
    ::close(writing);
    ASSERT_TRUE(saved.ok) << saved.pathOrMessage.toStdString();
    // All but the abandoned temporary, plus the new result. Sorted because entries() lists by
    // name.
    QStringList expected = QStringList{sessionFile, beingWritten} + usersOwn;
    expected.sort();
    EXPECT_EQ(entries(dir.path()), expected);
}

// A disk that fills up, without privileges: a file size limit makes the
// writes fail as a full disk does.
TEST_P(ResultFileTest, AWriteThatFailsMidFileIsReportedAndLosesNothing)
{
    record(3000, "big"); // about 180 kB of records
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error instead, so this must come before the limit is lowered.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Lowers the soft limit alone; the hard limit stays, so the old value can be restored without
    // privileges.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for every file this process writes, so it is lifted straight after this save
    // and before anything is checked.
    const auto failed = saveAndWait(w.writer, dir.path());
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.pathOrMessage.toStdString(),
              ("Could not write " + dir.filePath(sessionFile) + " to store data collection file: ").toStdString()
                  + "File too large");
    EXPECT_TRUE(entries(dir.path()).isEmpty()) << "the torn temporary file is removed";
    EXPECT_EQ(w.writer.pendingRecords(), 3000u);

    const auto saved = saveAndWait(w.writer, dir.path());
    ASSERT_TRUE(saved.ok) << saved.pathOrMessage.toStdString();
    EXPECT_EQ(recordTexts(readFile(saved.pathOrMessage)).size(), 3000u);
}

// Each save takes the records present when it was asked for, even if an earlier one is still
// running.
TEST_P(ResultFileTest, SavesAskedForTogetherRunInTurn)
{
    record(2, "a");
    int finished = 0;
    std::vector<DataCollectionWriter::SaveResult> results;
    // Refers to locals of this test, so both calls must have come before it returns.
    const auto done = [&](const DataCollectionWriter::SaveResult& r) {
        results.push_back(r);
        ++finished;
    };
    w.writer.openCollectionFile(dir.path(), done);
    // Added after the first request, so it belongs to the second file: the counts must be 2 and 1,
    // not 3 and 0.
    record(1, "b");
    w.writer.openCollectionFile(dir.path(), done);
    ASSERT_TRUE(datatest::waitFor([&] { return finished == 2; }));
    ASSERT_TRUE(results[0].ok && results[1].ok);
    EXPECT_EQ(recordTexts(readFile(results[0].pathOrMessage)).size(), 2u);
    EXPECT_EQ(recordTexts(readFile(results[1].pathOrMessage)).size(), 1u);
}

// A save still being written when its writer goes is finished, not torn.
TEST_P(ResultFileTest, AWriterDestroyedDuringASaveFinishesTheFile)
{
    // A writer of its own, since the fixture's cannot be destroyed in the middle of a test.
    auto writer = std::make_unique<DataCollectionWriter>(GetParam(), std::make_unique<usagetest::CapturingReporter>());
    writer->startSession("gone");
    for (int i = 0; i < 2000; ++i)
        writer->recordIntEvent(1, "x", i);
    bool called = false;
    writer->openCollectionFile(dir.path(), [&](const DataCollectionWriter::SaveResult&) { called = true; });
    // The destructor has to see the running save through, as nothing else could finish the file.
    writer.reset();
    // Gives a callback that is still queued the chance to arrive, so that the check below means
    // something.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_EQ(recordTexts(readFile(dir.filePath("gone.json"))).size(), 2000u);
}

// Runs each TEST_P twice, once with false and once with true.
INSTANTIATE_TEST_SUITE_P(UploadingOrNot, ResultFileTest, ::testing::Bool());

// The collector's spool cannot be written for a while: memory stays within
// its bound, what does not fit is dropped and counted, the window hears of
// it, and once the spool takes writes again the records held (those set aside
// for a failed save too) move there and a DataLost record tells how many
// were lost. What was kept is saved whole.
TEST(SpoolFailureTest, AnUnwritableSpoolHoldsBoundedMemoryAndCountsWhatItDrops)
{
    datatest::dataTestApp();
    struct Case {
        const char* label;
        // Makes the spool fail, and undoes that.
        std::function<void(const QString& spool)> fail;
        std::function<void(const QString& spool)> recover;
    };
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Set once for both cases: without it the disk-full case would end the process at the first
    // write over the limit.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const Case cases[] = {
        {"folder that cannot be made",
         [](const QString& spool) {
             // For a spool at cache/spool this creates cache as a plain file, so the folder below
             // it cannot be made.
             QFile plain(QFileInfo(spool).path());
             ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
         },
         [](const QString& spool) { ASSERT_TRUE(QFile::remove(QFileInfo(spool).path())); }},
        {"disk full",
         [&](const QString&) {
             struct rlimit small = limit;
             // One MiB, far less than the records made below, so the spool soon stops taking
             // writes.
             small.rlim_cur = 1024 * 1024;
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&](const QString&) { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString spool = dir.filePath("cache/spool");
        CapturedWriter w(false);
        // Set before the session starts, so the session's records go to this spool and not
        // elsewhere.
        w.writer.setSpoolDirectory(spool);
        std::vector<std::uint64_t> told;
        // Collects each total the writer reports; the first and last are checked below.
        w.writer.setLossHandler([&](std::uint64_t lost) { told.push_back(lost); });
        w.writer.startSession("f81d4fae-7dec-41d0-a765-00a0c91e6bf6");
        std::uint64_t recorded = 0;
        const auto record = [&](int count) {
            for (int i = 0; i < count; ++i, ++recorded)
                w.writer.recordEmgEvent(1700000000000000ULL + recorded, "collector::Emg", {1, -2, 3, -4, 5, -6, 7, -8});
        };

        // An ASSERT inside the lambda leaves only the lambda. This wrapper makes its failure stop
        // the test.
        ASSERT_NO_FATAL_FAILURE(c.fail(spool));
        record(250000); // about 22 MiB of records
        const std::uint64_t lost = w.writer.lostRecords();
        EXPECT_GT(lost, 10000u);
        EXPECT_LE(w.writer.pendingMemoryBytes(), RecordChunk::kMaxMemoryBytes);
        ASSERT_FALSE(told.empty());
        // The first call comes with the very first dropped record, not after a batch.
        EXPECT_EQ(told.front(), 1u) << "told as the drops begin";
        // A save that fails sets the records aside, still in memory.
        QFile blocker(dir.filePath("blocker"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A plain file in the path makes this save fail in both cases, whatever the spool is
        // doing.
        const auto failed = saveAndWait(w.writer, dir.filePath("blocker/results"));
        EXPECT_FALSE(failed.ok);
        ASSERT_NO_FATAL_FAILURE(c.recover(spool));

        // New records make the writer try the spool again, and the held ones move there with them.
        record(10000);
        EXPECT_EQ(w.writer.lostRecords(), lost) << "nothing dropped once the spool takes writes";
        EXPECT_LT(w.writer.pendingMemoryBytes(), 512u * 1024u) << "the held records moved to the spool";
        // The last total reported must match the final count, so the window is not left with an
        // old number.
        EXPECT_EQ(told.back(), lost);

        ASSERT_TRUE(QDir().mkpath(dir.filePath("results")));
        const auto saved = saveAndWait(w.writer, dir.filePath("results"));
        ASSERT_TRUE(saved.ok) << saved.pathOrMessage.toStdString() << " (after " << failed.pathOrMessage.toStdString()
                              << ")";
        std::uint64_t emg = 0;
        std::vector<std::string> dataLost;
        for (const std::string& text : recordTexts(readFile(saved.pathOrMessage))) {
            if (text.find("\"eventName\":\"collector::Emg\"") != std::string::npos)
                ++emg;
            else
                dataLost.push_back(text);
        }
        // Of the 260000 records made, each is either in the file or counted as lost, and none is
        // both.
        EXPECT_EQ(emg + lost, recorded);
        ASSERT_EQ(dataLost.size(), 1u);
        // The value is the exact number lost, and the timestamp lies in the range of the recorded
        // data.
        EXPECT_THAT(dataLost[0], ::testing::StartsWith(R"({"data":{"reason":"spoolNotWritable","value":)"
                                                         + std::to_string(lost)
                                                         + R"(},"eventName":"collector::DataLost","timestamp":"17)"));
    }
    std::signal(SIGXFSZ, oldHandler);
}

// Each save that fails on a full disk sets its records aside: the memory
// they hold, all of them together with the records taken since, stays within
// the one bound (plus one record, the DataLost record of a save), and what
// does not fit is dropped and counted. Once the disk takes writes, all that
// was kept is saved and the DataLost records account for the rest.
TEST(SpoolFailureTest, SavesFailingOnAFullDiskShareOneMemoryBound)
{
    datatest::dataTestApp();
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("results")));
    CapturedWriter w(false);
    w.writer.setSpoolDirectory(dir.filePath("cache/spool"));
    w.writer.startSession("f81d4fae-7dec-41d0-a765-00a0c91e6bf6");
    // Large records of 64 KiB fill the memory bound quickly: 300 of them are about 19 MiB.
    const std::string note(64 * 1024, 'n');
    std::uint64_t recorded = 0;

    struct rlimit small = limit;
    small.rlim_cur = 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Four rounds make 1200 notes, about 75 MiB. If each failed save had a bound of its own,
    // memory would grow with every round.
    for (int save = 0; save < 4; ++save) {
        SCOPED_TRACE("after failed save " + std::to_string(save));
        for (int i = 0; i < 300; ++i, ++recorded) // about 19 MiB
            w.writer.recordStringEvent(1700000000000000ULL + recorded, "collector::Note", note);
        // The margin is one note plus 256 bytes for the text around it.
        EXPECT_LE(w.writer.pendingMemoryBytes(), RecordChunk::kMaxMemoryBytes + note.size() + 256);
        EXPECT_FALSE(saveAndWait(w.writer, dir.filePath("results")).ok) << "the file is larger than the disk takes";
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::signal(SIGXFSZ, oldHandler);
    const std::uint64_t lost = w.writer.lostRecords();
    EXPECT_GT(lost, 600u);
    // The whole loss stands under this one reason; none of it is put down to record size.
    EXPECT_EQ(w.writer.lostRecords(DataCollectionWriter::LossReason::SpoolNotWritable), lost);

    const auto saved = saveAndWait(w.writer, dir.filePath("results"));
    ASSERT_TRUE(saved.ok) << saved.pathOrMessage.toStdString();
    std::uint64_t notes = 0;
    // Adds up all DataLost records, as the losses may be told in more than one.
    std::uint64_t told = 0;
    for (const std::string& text : recordTexts(readFile(saved.pathOrMessage))) {
        picojson::value record;
        // Failure texts are cut to 200 characters because a single note is 64 KiB long.
        ASSERT_TRUE(picojson::parse(record, text).empty()) << text.substr(0, 200);
        const std::string name = record.get("eventName").to_str();
        if (name == "collector::Note")
            ++notes;
        else if (name == "collector::DataLost")
            told += static_cast<std::uint64_t>(record.get("data").get("value").get<double>());
        else
            ADD_FAILURE() << text.substr(0, 200);
    }
    EXPECT_EQ(told, lost);
    EXPECT_EQ(notes + lost, recorded);
    // This count covers losses that no saved file mentions yet, so it returns to zero, while
    // lostRecords() keeps the total.
    EXPECT_EQ(w.writer.unsavedLostRecords(DataCollectionWriter::LossReason::SpoolNotWritable), 0u)
        << "the saved file tells of them";
}

// A record larger than the memory bound on its own, on a disk that takes
// everything: dropped, and told as too large to keep, not as the disk's
// fault; the records around it are kept.
TEST(SpoolFailureTest, ARecordTooLargeToKeepIsToldUnderItsOwnReason)
{
    datatest::dataTestApp();
    QTemporaryDir dir;
    CapturedWriter w(false);
    w.writer.setSpoolDirectory(dir.filePath("cache/spool"));
    w.writer.startSession("f81d4fae-7dec-41d0-a765-00a0c91e6bf6");
    w.writer.recordIntEvent(1700000000000000ULL, "collector::Before", 1);
    // The text alone is as large as the bound, so with its name and timestamp the record must
    // exceed it.
    w.writer.recordStringEvent(1700000000000001ULL, "collector::Note", std::string(RecordChunk::kMaxMemoryBytes, 'n'));
    w.writer.recordIntEvent(1700000000000002ULL, "collector::After", 2);
    EXPECT_EQ(w.writer.lostRecords(DataCollectionWriter::LossReason::RecordTooLarge), 1u);
    EXPECT_EQ(w.writer.lostRecords(DataCollectionWriter::LossReason::SpoolNotWritable), 0u);

    const auto saved = saveAndWait(w.writer, dir.path());
    ASSERT_TRUE(saved.ok) << saved.pathOrMessage.toStdString();
    // The DataLost record takes the dropped one's place and its timestamp, ending in 1, so the
    // order in the file still shows where the gap is.
    EXPECT_THAT(recordTexts(readFile(saved.pathOrMessage)),
                ::testing::ElementsAre(
                    R"({"data":{"value":1},"eventName":"collector::Before","timestamp":"1700000000000000"})",
                    R"({"data":{"reason":"recordTooLarge","value":1},"eventName":"collector::DataLost",)"
                    R"("timestamp":"1700000000000001"})",
                    R"({"data":{"value":2},"eventName":"collector::After","timestamp":"1700000000000002"})"));
}

} // namespace

namespace {

// Takes the number from a line such as "VmRSS: 12345 kB", giving 12345. Returns -1 where the file
// or the line is not available.
long residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').at(0).toLong();
    return -1;
}

#if defined(VAV_ASAN) || defined(VAV_TSAN)
// The sanitizers keep freed memory in quarantine (so the resident size says
// nothing) and run the hour some ten times slower: ten minutes there.
constexpr int kSeconds = 600;
constexpr bool kResidentSizeTells = false;
#else
constexpr int kSeconds = 3600;
// False under the sanitizers, where the check on resident growth is left out; the check on the
// writer's own count still runs.
constexpr bool kResidentSizeTells = true;
#endif

// An hour of field recording (EMG at 1000 Hz, three IMU streams at 50 Hz)
// keeps memory flat and saves whole.
TEST(FieldRecordingTest, AnHourOfFieldModeSavesWholeWithFlatMemory)
{
    datatest::dataTestApp();
    QTemporaryDir dir;
    CapturedWriter w(false);
    w.writer.startSession("field-hour");
    // The baseline is read after the application and writer exist, so their memory does not count
    // as growth.
    const long before = residentKiB();
    long peak = 0;
    std::uint64_t records = 0;
    std::size_t heldInMemory = 0;
    for (int second = 0; second < kSeconds; ++second) {
        // Timestamps are in microseconds, so each second adds 1000000; the steps of 1000 and 20000
        // below give 1000 and 50 records a second.
        const std::uint64_t t0 = 1700000000000000ULL + static_cast<std::uint64_t>(second) * 1000000ULL;
        for (int i = 0; i < 1000; ++i)
            w.writer.recordEmgEvent(t0 + i * 1000, "collector::Emg", {1, -2, 3, -4, 5, -6, 7, -8});
        for (int i = 0; i < 50; ++i) {
            w.writer.recordQuaternionEvent(t0 + i * 20000, "collector::Orientation", 0.1f, 0.2f, 0.3f, 0.9f);
            w.writer.recordVectorEvent(t0 + i * 20000, "collector::Accelerometer", 0.f, 0.f, 1.f);
            w.writer.recordVectorEvent(t0 + i * 20000, "collector::Gyroscope", 1.5f, -2.f, 0.f);
        }
        // 1000 EMG records and three times 50 others. A full hour makes 4140000.
        records += 1150;
        heldInMemory = std::max(heldInMemory, w.writer.pendingMemoryBytes());
        // Reading the process status is sampled every 300 seconds, twelve times in the full hour.
        if (second % 300 == 0)
            peak = std::max(peak, residentKiB() - before);
    }
    EXPECT_EQ(w.writer.pendingRecords(), records);
    // The writer may hold less than 512 KiB at any second, although all records are still pending.
    EXPECT_LT(heldInMemory, 512u * 1024u);
    if (kResidentSizeTells) {
        EXPECT_LT(peak, 32 * 1024) << "KiB of growth while recording";
    }

    const auto saved = saveAndWait(w.writer, dir.path());
    ASSERT_TRUE(saved.ok) << saved.pathOrMessage.toStdString();
    QFile file(saved.pathOrMessage);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::uint64_t names = 0;
    QByteArray carry;
    QByteArray head;
    while (!file.atEnd()) {
        // Reads a MiB at a time instead of the whole file, with the end of the last block put in
        // front so that a name split between two blocks is found.
        QByteArray block = carry + file.read(1 << 20);
        if (head.isEmpty())
            head = block.left(80);
        names += static_cast<std::uint64_t>(block.count("\"eventName\":\""));
        // Keep a piece that a pattern split over two blocks needs.
        carry = block.right(12);
        // Takes back matches lying wholly in the kept piece, which the next block would count
        // again. The pattern has 13 characters and the piece 12, so this is zero now and would
        // matter with a longer piece.
        names -= static_cast<std::uint64_t>(carry.count("\"eventName\":\""));
    }
    EXPECT_EQ(names, records);
    EXPECT_TRUE(head.startsWith(R"({"appId":"","data":[{"data":{"value":[1,-2,3,-4,5,-6,7,-8]})")) << head.data();
    // Only the end is read: a file cut short would lack the closing fields after the records.
    file.seek(file.size() - 60);
    EXPECT_THAT(file.readAll().toStdString(), ::testing::EndsWith("\"uuid\":\"\"}"));
    EXPECT_EQ(w.writer.pendingRecords(), 0u);
}

} // namespace
