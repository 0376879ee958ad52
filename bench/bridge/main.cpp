// bench-bridge: how long a pose takes from the simulated dongle's write of
// the classifier notification to QVav::poseChanged on the main thread,
// through the dongle transport, the hub library, the hub pump and QHub.
//
// Two runs: one armband alone (idle), and one armband among eight whose
// other seven stream IMU and EMG data. The measured armband streams nothing
// else, so every notification written on its connection is a pose; its write
// time comes from the simulator's --stamp-writes file (CLOCK_MONOTONIC, as is
// the receipt time taken here).
//
// Usage: bench-bridge [--help] [poses per run, default 300]

#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Sleeps in the event loop until `condition` holds (it changes only as
// events are handled: queued signals from the hub pump) or the timeout ends
// the wait. A spinning wait would take a core from the pump it measures.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(int(timeout.count()));
    while (!condition()) {
        if (!deadline.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Write times of the notifications on one connection, from the stamp file:
// "<ns> <hex packet>", the packet an attribute value event (80 len 04 05
// connection ...).
std::vector<std::int64_t> writesOnConnection(const std::string& path, int connection)
{
    std::vector<std::int64_t> writes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long ns = 0;
        std::vector<int> bytes;
        fields >> ns;
        std::string hex;
        while (fields >> hex && bytes.size() < 5)
            bytes.push_back(std::stoi(hex, nullptr, 16));
        if (bytes.size() == 5 && bytes[0] == 0x80 && bytes[2] == 0x04 && bytes[3] == 0x05 && bytes[4] == connection)
            writes.push_back(ns);
    }
    return writes;
}

struct Figures {
    std::size_t samples = 0;
    double p50Us = 0;
    double p99Us = 0;
    double maxUs = 0;
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

bool run(int armbands, int poses, Figures& figures)
{
    QTemporaryDir dir;
    const std::string stamps = dir.filePath("stamps").toStdString();
    vavtest::SimulatedDongle dongle({"--armbands", std::to_string(armbands), "--fault", "unlock-ms=600000",
                                     "--stamp-writes", stamps});
    ::setenv("VAV_CONNECT_DONGLE_PORT", dongle.port().c_str(), 1);

    QHub hub;
    std::vector<QPointer<QVav>> attached;
    QObject::connect(&hub, &QHub::attached, [&](QVav& v) { attached.push_back(&v); });
    if (!hub.reset() || !waitFor([&] { return hub.isHostConnected(); })) {
        std::cerr << "no hub on the simulated dongle\n";
        return false;
    }
    for (int i = 0; i < armbands; ++i) {
        hub.attachToAny();
        if (!waitFor([&] { return hub.connectedCount() == i + 1; })) {
            std::cerr << "armband " << i << " did not connect\n";
            return false;
        }
    }

    QVav* measured = nullptr;
    for (const auto& v : attached) {
        if (v && v->macAddress() == dongle.armbandAddress(0))
            measured = v;
        else if (v)
            v->setEmgMode(2); // the others stream EMG beside their IMU data
    }
    const auto connectedLine = dongle.lines();
    int connection = -1;
    for (const std::string& line : connectedLine) {
        if (line.rfind("CONNECTED 0 ", 0) == 0)
            connection = std::stoi(line.substr(12));
    }
    if (!measured || connection < 0) {
        std::cerr << "armband 0 not found\n";
        return false;
    }
    measured->setImuMode(0);

    std::vector<std::int64_t> receipts;
    bool unlocked = false;
    QObject::connect(measured, &QVav::poseChanged, [&](uint64_t, uint) { receipts.push_back(monotonicNs()); });
    QObject::connect(measured, &QVav::unlocked, [&](uint64_t) { unlocked = true; });
    dongle.command("sync 0 right");
    waitFor([&] { return measured->armSynced(); });
    dongle.command("pose 0 fingersSpread");
    if (!waitFor([&] { return unlocked; })) {
        std::cerr << "armband 0 did not unlock\n";
        return false;
    }
    // Let the streams and the last notifications settle before measuring.
    waitFor([] { return false; }, 500ms);
    const std::size_t firstMeasured = receipts.size();
    const std::int64_t fromNs = monotonicNs();

    const char* names[] = {"fist", "waveIn"};
    for (int i = 0; i < poses; ++i) {
        const std::size_t before = receipts.size();
        dongle.send(std::string("pose 0 ") + names[i % 2]);
        if (!waitFor([&] { return receipts.size() > before; }, 5s)) {
            std::cerr << "pose " << i << " never arrived\n";
            return false;
        }
        waitFor([] { return false; }, 5ms);
    }
    waitFor([] { return false; }, 300ms); // the stamp file is flushed per write

    const std::vector<std::int64_t> writes = writesOnConnection(stamps, connection);
    std::vector<double> latencies;
    for (std::size_t i = firstMeasured; i < receipts.size(); ++i) {
        auto after = std::upper_bound(writes.begin(), writes.end(), receipts[i]);
        if (after == writes.begin())
            continue;
        const std::int64_t write = *(after - 1);
        if (write < fromNs || receipts[i] - write > 200000000LL)
            continue;
        latencies.push_back(double(receipts[i] - write) / 1000.0);
    }
    if (latencies.empty()) {
        std::cerr << "no pose matched a stamped write\n";
        return false;
    }
    figures.samples = latencies.size();
    figures.p50Us = percentile(latencies, 0.50);
    figures.p99Us = percentile(latencies, 0.99);
    figures.maxUs = percentile(latencies, 1.0);
    ::unsetenv("VAV_CONNECT_DONGLE_PORT");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("usage: bench-bridge [poses per run, at least 10; default 300]\n"
                    "Two runs: one armband alone, and one among eight whose other seven stream IMU and EMG.\n");
        return 0;
    }
    QCoreApplication app(argc, argv);
    const int poses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    ::unsetenv("VAV_CONNECT_MOCK_HOST");

    std::printf("bench-bridge: simulator write -> QVav::poseChanged on the main thread (%d poses per run)\n", poses);
    std::printf("%-34s %8s %10s %10s %10s\n", "run", "samples", "p50 us", "p99 us", "max us");
    for (int armbands : {1, 8}) {
        Figures figures;
        const char* label = armbands == 1 ? "idle (1 armband)" : "8 armbands, 7 streaming IMU+EMG";
        if (!run(armbands, poses, figures)) {
            std::printf("%-34s failed\n", label);
            return 1;
        }
        std::printf("%-34s %8zu %10.0f %10.0f %10.0f\n", label, figures.samples, figures.p50Us, figures.p99Us,
                    figures.maxUs);
    }
    return 0;
}
