// bench-keyboard: what the on-screen keyboard costs, on a private 1920x1080
// Xvfb with a compositing manager (xcompmgr).
//
// 1. The keyboard owns the armband's events and its pointer follows a 50 Hz
//    stream of orientation and gyroscope samples that wander the dot over
//    the keys (dwell presses included): the program's CPU time (getrusage)
//    per second of wall time.
// 2. The keyboard is opened and closed 200 times (each window is built,
//    shown, hidden and deleted): resident memory before and after, the
//    first 30 cycles not counted (they fill caches that stay).
//
// Targets: following under 15% of a core; RSS growth under 2 MB.
//
// Usage: bench-keyboard [seconds of streaming, default 10] [cycles, default 200]

#include "bench/BenchHelp.h"
#include "apps/KeyboardController.h"
#include "apps/KeyboardWindow.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/DefaultInputBackend.h"
#include "bridge/platform/RecordingBackend.h"
#include "tests/apps/support/PrivateXvfb.h"
#include "tests/bridge/support/FakeVavDevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuaternion>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& predicate, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
        "usage: bench-keyboard [seconds [cycles]]\n"
        "  seconds  how long the pointer follows the sample stream (default 10)\n"
        "  cycles   open and close cycles of the keyboard (default 200)\n"
        "  --help   print this and exit\n"))
        return 0;
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int cycles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    appstest::PrivateXvfb::Options options;
    options.screens = {"1920x1080x24"};
    options.compositor = true;
    // Stopped at exit, after the X connections kept in statics are closed.
    static appstest::PrivateXvfb* server = new appstest::PrivateXvfb(options);
    std::atexit([] { delete server; });
    if (server->display().empty() || !server->error().empty()) {
        std::fprintf(stderr, "bench-keyboard: no X server: %s\n", server->error().c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QSG_RENDER_LOOP", "basic", 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        std::printf("bench-keyboard: 1920x1080 Xvfb %s with xcompmgr; %d s of a 50 Hz stream, %d open/close cycles\n",
                    server->display().c_str(), seconds, cycles);

        // Typed keys are recorded, not sent to the X server.
        RecordingBackend keys;
        setDefaultInputBackend(&keys);
        QVav armband(nullptr, bridgetest::FakeVavDevice::make(0x010203040506), vav::FirmwareVersion{});
        armband.setConnected(1);
        ActiveOrvs::instance().add(&armband);

        {
            KeyboardController keyboard(nullptr);
            keyboard.setVav(&armband);
            int presses = 0;
            QObject::connect(&keyboard.model(), &KeyboardModel::didPressKey, [&] { ++presses; });
            keyboard.window()->showCentered();
            if (!waitFor([&] { return keyboard.existingWindow() && keyboard.existingWindow()->isExposed(); })) {
                std::fprintf(stderr, "bench-keyboard: the keyboard window was not shown\n");
                return 1;
            }
            runFor(300);

            // Slow swings across the keyboard with rests between them, so the
            // dot both moves and dwells.
            int step = 0;
            QTimer stream;
            stream.setTimerType(Qt::PreciseTimer);
            QObject::connect(&stream, &QTimer::timeout, [&] {
                // Two seconds a swing: 0.4 s of turning, then a rest long
                // enough for a dwell; swings alternate left and right.
                const double t = step++ * 0.02;
                const int swing = static_cast<int>(t / 2.0);
                const bool resting = std::fmod(t, 2.0) > 0.4;
                const float sign = swing % 2 == 0 ? 1.0f : -1.0f;
                const float yaw = resting ? 0.0f : sign * 30.0f;
                const float pitch = resting ? 0.0f : (swing % 4 < 2 ? -20.0f : 20.0f);
                Q_EMIT armband.orientationReceived(0, QQuaternion::fromEulerAngles(5.0f, 10.0f, 0.0f));
                Q_EMIT armband.gyroscopeReceived(0, QVector3D(0.0f, pitch, yaw));
                // Keep the keyboard up: "return" would close it.
                if (!keyboard.existingWindow())
                    keyboard.window()->showCentered();
            });
            const double cpuBefore = cpuSeconds();
            QElapsedTimer wall;
            wall.start();
            stream.start(20);
            runFor(seconds * 1000);
            stream.stop();
            const double cpu = cpuSeconds() - cpuBefore;
            const double elapsed = wall.elapsed() / 1000.0;
            std::printf("%-30s %6d samples  %4d key presses  CPU %6.3f s = %5.1f%% of a core\n",
                        "following a 50 Hz stream", step, presses, cpu, 100.0 * cpu / elapsed);
            std::printf("  the dot ended at (%.2f, %.2f) of the keyboard\n", keyboard.pointer().x(),
                        keyboard.pointer().y());
            if (keyboard.existingWindow())
                keyboard.existingWindow()->hide();
        }

        {
            KeyboardController keyboard(nullptr);
            const auto cycle = [&] {
                keyboard.model().reset();
                keyboard.window()->showCentered();
                if (!waitFor([&] { return keyboard.existingWindow()->isExposed(); }))
                    return false;
                keyboard.model().processInput(QStringLiteral("h"));
                keyboard.existingWindow()->hide();
                return waitFor([&] { return keyboard.existingWindow() == nullptr; });
            };
            // Warm up first: the first windows fill the engine's, the glyph
            // and the GL driver's caches, which stay.
            for (int i = 0; i < 30; ++i)
                cycle();
            const double before = residentMegabytes();
            QElapsedTimer wall;
            wall.start();
            int done = 0;
            for (; done < cycles; ++done) {
                if (!cycle())
                    break;
                if ((done + 1) % 50 == 0)
                    std::printf("  after %4d cycles: RSS %7.1f MB\n", done + 1, residentMegabytes());
            }
            const double perCycle = wall.elapsed() / static_cast<double>(std::max(1, done));
            const double after = residentMegabytes();
            std::printf("%-30s %6d cycles  %6.1f ms each  RSS %7.1f MB -> %7.1f MB  growth %+6.2f MB\n",
                        "open and close", done, perCycle, before, after, after - before);
            if (done < cycles)
                result = 1;
        }
        ActiveOrvs::instance().clear();
        setDefaultInputBackend(nullptr);
    }
    return result;
}
