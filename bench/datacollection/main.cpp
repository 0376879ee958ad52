// Prints:
//  - µs per record on the main thread (EMG and IMU records, uploading and
//    spooling writers);
//  - main-thread ms per handed-out batch of 3001 records, with the real
//    event poster aimed at a closed loopback port;
//  - resident memory per 100 000 records while a non-uploading writer runs,
//    and the time to save them.

#include "bench/BenchHelp.h"
#include "datacollection/DataCollectionWriter.h"
#include "usage/Reporter.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using Clock = std::chrono::steady_clock;

namespace {

// Scans the file word by word, so the number read is the token right after "VmRSS:", which Linux
// gives in KiB. Returns -1 when the key or the file is missing.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times the two record kinds one after the other through the same writer and session, so the
// orientation figure is taken on a writer that has already handled 300 000 EMG records.
void recordCost(bool upload, const char* what)
{
    DataCollectionWriter writer(upload);
    writer.setConsent([] { return false; }); // full batches are dropped, not posted
    writer.startSession("bench");
    constexpr int kRecords = 300000;
    auto start = Clock::now();
    for (int i = 0; i < kRecords; ++i)
        writer.recordEmgEvent(1700000000000000ULL + i, "collector::Emg", {1, -2, 3, -4, 5, -6, 7, -8});
    // Milliseconds for the whole loop become microseconds per record: 600 ms over 300 000 records
    // prints as 2.00.
    const double emg = msSince(start) * 1000.0 / kRecords;
    start = Clock::now();
    for (int i = 0; i < kRecords; ++i)
        writer.recordQuaternionEvent(1700000000000000ULL + i, "collector::Orientation", 0.1f, 0.2f, 0.3f, 0.9f);
    const double imu = msSince(start) * 1000.0 / kRecords;
    std::printf("%-28s EMG %.2f µs/record, orientation %.2f µs/record\n", what, emg, imu);
}

// Unlike recordCost, this sets no consent callback. The 3000 filling records go untimed and only
// the 3001st is measured, so both loop count and label depend on the writer handing out a batch at
// that record; a different batch size there would make this time an ordinary append.
void batchCost()
{
    DataCollectionWriter writer(true);
    writer.startSession("bench");
    constexpr int kBatches = 40;
    double slowest = 0, total = 0;
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < 3000; ++i)
            writer.recordQuaternionEvent(1700000000000000ULL + i, "guide::Orientation", 0.1f, 0.2f, 0.3f, 0.9f);
        const auto start = Clock::now();
        writer.recordQuaternionEvent(1700000000000000ULL, "guide::Orientation", 0.1f, 0.2f, 0.3f, 0.9f);
        const double ms = msSince(start);
        total += ms;
        slowest = std::max(slowest, ms);
    }
    std::printf("hand-out of 3001 records:    %.2f ms mean, %.2f ms slowest (main thread)\n", total / kBatches,
                slowest);
}

void fieldMemory(const QString& results)
{
    DataCollectionWriter writer(false);
    writer.startSession("bench-field");
    // Taken after the session starts, so the growth printed below leaves out the writer's own
    // setup.
    const long before = residentKiB();
    std::printf("collector RSS per 100 000 records (KiB, growth since start):");
    constexpr int kStep = 100000;
    // Ten steps of 100 000 make the 1 000 000 records named in the save message below; change them
    // together.
    for (int step = 1; step <= 10; ++step) {
        for (int i = 0; i < kStep; ++i)
            writer.recordEmgEvent(1700000000000000ULL + i, "collector::Emg", {1, -2, 3, -4, 5, -6, 7, -8});
        // Growth is cumulative: the third number covers 300 000 records, not the last 100 000.
        std::printf(" %ld", residentKiB() - before);
    }
    std::printf("\n");
    bool done = false;
    const auto start = Clock::now();
    // The callback holds references to done and start, so this function must not return before it
    // has run.
    writer.openCollectionFile(results, [&](const DataCollectionWriter::SaveResult& result) {
        std::printf("save of 1 000 000 records:   %.0f ms (%s)\n", msSince(start),
                    result.ok ? "written" : qPrintable(result.pathOrMessage));
        done = true;
    });
    // There is no time limit: the wait ends only when the callback sets done, whether the save
    // succeeded or not.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
                               "usage: bench-datacollection\n"
                               "  takes no options; --help prints this and exits\n"))
        return 0;
    // Declared before the application and the writers so that the folder outlives them; the file
    // saved by fieldMemory goes with it.
    QTemporaryDir home;
    ::setenv("HOME", qPrintable(home.path()), 1);
    ::setenv("XDG_CACHE_HOME", qPrintable(home.path() + "/cache"), 1);
    // A closed port: posts fail at once on the poster's thread.
    ::setenv("VAV_CONNECT_SERVICES_URL", "http://127.0.0.1:9", 1);
    // The dropped-batch notes would swamp the figures.
    ::setenv("QT_LOGGING_RULES", "vez.datacollection.debug=false", 1);
    // Created after the variables are set, because Qt reads its logging rules from the environment
    // during startup.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("bench-datacollection");

    // Absorbs first-use costs, so the next line's figures for the same mode are the ones to
    // compare.
    recordCost(true, "(warm-up)");
    recordCost(true, "uploading writer (memory):");
    recordCost(false, "collector writer (spooled):");
    batchCost();
    fieldMemory(home.path());
    return 0;
}
