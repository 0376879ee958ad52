// bench-mouse: how long a gyroscope sample takes from the simulated dongle's
// write to the cursor move it causes under mouse control.
//
// The road: simulator (its own process, over a pty) -> transport -> hub
// library -> QHub pump thread -> main thread -> the general mouse app's
// pointer controller -> XTest move (flushed) on a private Xvfb. The
// simulator stamps each notification write (--stamp-writes, CLOCK_MONOTONIC);
// the gyroscope's z rate carries the notification count, so each move is
// matched with the write of the sample that caused it. The clock stops when
// the move's XTest request has been flushed to the server.
//
// Target: p99 under 10 ms.
//
// Usage: bench-mouse [seconds, default 20]

#include "bench/BenchHelp.h"
#include "apps/GeneralMouseApp.h"
#include "bridge/control/ActiveOrvs.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/ISystemMouse.h"
#include "bridge/platform/SystemMouse.h"
#include "bridge/platform/XTestBackend.h"
#include "tests/apps/support/PrivateXvfb.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool waitFor(const std::function<bool()>& predicate, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The IMU notifications the simulator wrote, by the count in gyroscope z:
// every write time of that count.
std::map<std::uint16_t, std::vector<std::int64_t>> imuWrites(const std::string& path)
{
    std::map<std::uint16_t, std::vector<std::int64_t>> writes;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        std::istringstream in(line);
        std::int64_t ns = 0;
        in >> ns;
        std::vector<int> bytes;
        for (std::string hex; in >> hex;)
            bytes.push_back(std::stoi(hex, nullptr, 16));
        // An attribute value event: header (4), connection, handle (2),
        // type, value length, value; the IMU attribute is 0x1c.
        if (bytes.size() < 9 + 20 || bytes[0] != 0x80 || bytes[2] != 4 || bytes[3] != 5)
            continue;
        if ((bytes[5] | bytes[6] << 8) != 0x1c || bytes[8] < 20)
            continue;
        writes[std::uint16_t(bytes[9 + 18] | bytes[9 + 19] << 8)].push_back(ns);
    }
    return writes;
}

// Times every move that changes the cursor, after the real mouse sent it.
class TimingMouse : public ISystemMouse {
public:
    struct Move {
        std::int64_t ns;
        std::uint16_t seq;
    };

    explicit TimingMouse(ISystemMouse& inner) : inner_(inner) {}

    void position(float& x, float& y) override { inner_.position(x, y); }
    void button(int button, int action, int modifiers) override { inner_.button(button, action, modifiers); }
    void moveBy(float dx, float dy) override
    {
        inner_.moveBy(dx, dy);
        if (static_cast<int>(dx) != 0 || static_cast<int>(dy) != 0)
            moves.push_back({monotonicNs(), seq});
    }
    void moveTo(float x, float y) override { inner_.moveTo(x, y); }
    void scroll(int lines) override { inner_.scroll(lines); }

    std::uint16_t seq = 0;
    std::vector<Move> moves;

private:
    ISystemMouse& inner_;
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
        "usage: bench-mouse [seconds]\n"
        "  seconds  how long the gyroscope stream runs (default 20, at least 2)\n"
        "  --help   print this and exit\n"))
        return 0;
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    appstest::PrivateXvfb::Options options;
    options.screens = {"1920x1080x24"};
    static appstest::PrivateXvfb* server = new appstest::PrivateXvfb(options);
    std::atexit([] { delete server; });
    if (server->display().empty() || !server->error().empty()) {
        std::fprintf(stderr, "bench-mouse: no X server: %s\n", server->error().c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        QTemporaryDir folder;
        const std::string stamps = folder.filePath(QStringLiteral("writes.txt")).toStdString();
        vavtest::SimulatedDongle dongle({"--armbands", "1", "--stamp-writes", stamps});
        ::unsetenv("VAV_CONNECT_MOCK_HOST");
        ::setenv("VAV_CONNECT_DONGLE_PORT", dongle.port().c_str(), 1);

        QHub hub;
        bridgetest::ActiveOrvsKeeper handler;
        handler.connectTo(hub);
        QPointer<QVav> armband;
        if (!hub.reset() || !waitFor([&] { return hub.isHostConnected(); }, 30000)) {
            std::fprintf(stderr, "bench-mouse: the hub did not reach the simulated dongle\n");
            return 1;
        }
        hub.attachToAny();
        if (!waitFor(
                [&] {
                    armband = ActiveOrvs::instance().preferredVav();
                    return armband && armband->isConnected();
                },
                30000)) {
            std::fprintf(stderr, "bench-mouse: no armband connected\n");
            return 1;
        }

        XTestBackend backend;
        SystemMouse systemMouse(&backend);
        TimingMouse mouse(systemMouse);
        // Connected before the app's pointer, so it knows the sample first.
        QObject::connect(armband, &QVav::gyroscopeReceived, [&](uint64_t, QVector3D g) {
            mouse.seq = static_cast<std::uint16_t>(std::lround(g.z() * 16.0f) & 0xffff);
        });
        GeneralMouseApp mouseApp(nullptr, nullptr, &mouse, nullptr, nullptr);
        mouseApp.setVav(armband);
        mouseApp.setMouseControlEnabled(true);
        mouseApp.mousePointer().center();
        std::printf("bench-mouse: 1920x1080 Xvfb %s, simulated armband at 50 Hz, %d s of motion\n",
                    server->display().c_str(), seconds);

        // The count in z grows the yaw rate a sixteenth of a degree per
        // second each sample; the cursor goes back to the middle now and then.
        const std::int64_t from = monotonicNs();
        QTimer recentre;
        QObject::connect(&recentre, &QTimer::timeout, [&] { mouseApp.mousePointer().center(); });
        recentre.start(1000);
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        recentre.stop();
        mouseApp.setMouseControlEnabled(false);
        dongle.command("quit");
        waitFor([] { return false; }, 300);

        const auto writes = imuWrites(stamps);
        std::vector<double> latencies;
        for (const TimingMouse::Move& move : mouse.moves) {
            const auto found = writes.find(move.seq);
            if (found == writes.end())
                continue;
            // The last write of that count before the move, within 1 s.
            std::int64_t best = -1;
            for (const std::int64_t ns : found->second) {
                if (ns >= from && ns <= move.ns && move.ns - ns < 1000000000)
                    best = ns;
            }
            if (best >= 0)
                latencies.push_back((move.ns - best) / 1e6);
        }
        if (latencies.empty()) {
            std::fprintf(stderr, "bench-mouse: no move could be matched with a write (%zu moves, %zu counts)\n",
                         mouse.moves.size(), writes.size());
            return 1;
        }
        std::printf("%-34s %6zu moves matched of %zu  p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n",
                    "gyroscope write to cursor move", latencies.size(), mouse.moves.size(),
                    percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 0.99),
                    percentile(latencies, 1.0));
        ActiveOrvs::instance().clear();
    }
    return result;
}
