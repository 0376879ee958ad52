// bench-presenter: on a private Xvfb, (1) the latency from writing a double
// tap into the simulated dongle to the Right key arriving at a probe program
// named "pdfpc" in front, through the real hub, QHub, the presenter and XTest;
// (2) the CPU the global key and button observer adds to this process while
// another process types and moves the mouse through XTest.

#include "bench/BenchHelp.h"
#include "apps/OverlayPointerController.h"
#include "apps/SystemOverlay.h"
#include "apps/gestures/AdvancedGestureProvider.h"
#include "apps/presenter/PresenterApp.h"
#include "bridge/IMouseMoverParameterSource.h"
#include "bridge/control/ActiveOrvs.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/X11GlobalInputObserver.h"
#include "usage/ReporterInterface.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "services/SystemAppContextDetector.h"
#include "tests/apps/support/PrivateXvfb.h"
#include "tests/bridge/support/FixedParameterSource.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

// Drops both kinds of report, so that the usage reporter handed to the presenter can be built here
// without posting anything.
class NoPosts : public ReporterInterface {
public:
    void report(std::string, bool) override {}
    void reportBlocking(std::string, bool) override {}
};

// The probe's own time stamps are subtracted from these values in main, which works across two
// processes because CLOCK_MONOTONIC is one clock for the whole system.
long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Sleeps between events: a loop that polls here would keep a core busy and
// leave the threads of the road being measured waiting for the other one.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QTimer tick;
    tick.start(20); // the time-out is looked at even when nothing happens
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // handling an event.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Blocks until an event comes; the tick ends the wait at the latest after about 20 ms, so
        // a time-out can run over by about that much.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Waits in an event loop rather than a sleep, so queued signals and timers of the main thread are
// still served meanwhile.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// User plus system time of all threads of this process. RUSAGE_SELF leaves child processes out,
// which is why the typist is forked.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
           + usage.ru_stime.tv_usec / 1e6;
}

// Nearest rank on a sorted copy; the caller's order stays as it was. With 100 values, p 0.99 gives
// 0.99 * 99 + 0.5 = 98.51, so index 98, the second largest. Needs at least one value, since size()
// - 1 wraps around at zero.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

// Types and moves the mouse through XTest for `seconds` from a child process
// of its own, so its work is not counted here. Returns the child's pid.
pid_t startTypist(int seconds)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child opens a connection of its own: one inherited through fork would share its socket
    // and its request sequence with the parent.
    Display* display = XOpenDisplay(nullptr);
    // _exit, here and at the end, skips the exit handlers copied by fork; exit would run the one
    // from main that deletes the Xvfb the parent still uses.
    if (!display)
        _exit(1);
    const KeyCode key = XKeysymToKeycode(display, XK_b);
    const long long end = monotonicNs() + seconds * 1000000000LL;
    for (int i = 0; monotonicNs() < end; ++i) {
        // 50 keys and 200 moves a second.
        if (i % 4 == 0) {
            XTestFakeKeyEvent(display, key, True, CurrentTime);
            XTestFakeKeyEvent(display, key, False, CurrentTime);
        }
        // x stays within 100 to 699 and y within 100 to 499, inside the 1280x800 screen, and each
        // step lands on a new position.
        XTestFakeMotionEvent(display, 0, 100 + i % 600, 100 + (i * 7) % 400, CurrentTime);
        // Without the flush the requests would collect in Xlib's buffer and reach the server in
        // bursts instead of at the pace of the sleep.
        XFlush(display);
        usleep(5000);
    }
    XCloseDisplay(display);
    _exit(0);
}

// Runs the same load twice, first with the observer stopped as the baseline; the observer's cost
// is the difference between the two printed lines.
void observerCpu(int seconds)
{
    for (const bool observing : {false, true}) {
        X11GlobalInputObserver observer;
        long long seen = 0;
        QObject::connect(&observer, &GlobalInputObserver::keyPressed, [&](int) { ++seen; });
        QObject::connect(&observer, &GlobalInputObserver::mouseButtonPressed, [&](int) { ++seen; });
        if (observing)
            observer.start();
        const pid_t typist = startTypist(seconds);
        const double before = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(seconds * 1000);
        const double used = cpuSeconds() - before;
        const double elapsed = wall.elapsed() / 1000.0;
        int status = 0;
        // Reaping the typist before the next round keeps two of them from typing at once.
        waitpid(typist, &status, 0);
        std::printf("  %-22s CPU %.3f s in %.1f s = %.2f%% of a core, %lld key presses seen\n",
                    observing ? "observer running:" : "observer stopped:", used, elapsed, 100.0 * used / elapsed,
                    seen);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
        "usage: bench-presenter [taps [seconds]]\n"
        "  taps     double taps measured (default 100, at least 5)\n"
        "  seconds  how long another process types for the observer's cost (default 10)\n"
        "  --help   print this and exit\n"))
        return 0;
    // atoi yields 0 for text that is no number, so such an argument ends up at the minimum of 5
    // taps.
    const int taps = argc > 1 ? std::max(5, std::atoi(argv[1])) : 100;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    appstest::PrivateXvfb::Options options;
    options.screens = {"1280x800x24"};
    // Held by pointer and deleted at exit, after main's locals are gone, so the QApplication
    // closes its X connection while the server still runs. The early returns clean up the same
    // way.
    static appstest::PrivateXvfb* server = new appstest::PrivateXvfb(options);
    std::atexit([] { delete server; });
    if (server->display().empty() || !server->error().empty()) {
        std::fprintf(stderr, "bench-presenter: no X server: %s\n", server->error().c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VezUrezoraBench"));
    QCoreApplication::setApplicationName(QStringLiteral("bench-presenter"));
    std::printf("bench-presenter: Xvfb %s, %d double taps, %d s of typing per observer run\n",
                server->display().c_str(), taps, seconds);

    {
        // The dongle, hub and presenter live only in this block, so their threads are gone before
        // the observer's CPU is measured.
        vavtest::SimulatedDongle dongle({"--armbands", "1"});
        ::unsetenv("VAV_CONNECT_MOCK_HOST");
        ::setenv("VAV_CONNECT_DONGLE_PORT", dongle.port().c_str(), 1);

        QTemporaryDir dir;
        // The probe is copied under the name "pdfpc" so that the process really runs under the
        // name given to the presenter below.
        const QString probePath = dir.path() + QStringLiteral("/pdfpc");
        QFile::copy(QStringLiteral(VAV_KEY_PROBE), probePath);
        QFile::setPermissions(probePath, QFile::ReadOwner | QFile::ExeOwner);
        QProcess probe;
        probe.start(probePath, {QStringLiteral("talk.pdf")});
        if (!probe.waitForReadyRead(10000)) {
            std::fprintf(stderr, "bench-presenter: the probe did not start\n");
            return 1;
        }
        // The first line only tells that the probe is up; taking it out here leaves the tap loop
        // with what comes after it.
        probe.readLine();

        QHub hub;
        bridgetest::ActiveOrvsKeeper handler;
        handler.connectTo(hub);
        SystemOverlay overlay;
        bridgetest::FixedParameterSource source{0.3f, 0.5f};
        OverlayPointerController pointer(&source, &overlay);
        AdvancedGestureProvider provider;
        SystemAppContextDetector detector;
        NoPosts posts;
        VezUrezoraUsageReporter usage(&posts, "bench", false);
        PresenterApp presenter(&detector, &usage, &overlay, &pointer, &provider);
        // The window in front is announced before the presenter is made active, so it is known by
        // then.
        detector.foregroundWindowChanged(QStringLiteral("pdfpc"), QStringLiteral("talk.pdf"));
        presenter.setActive(true);

        hub.reset();
        runUntil([&] { return hub.isHostConnected(); }, 30000);
        hub.attachToAny();
        if (!runUntil([&] { return presenter.vav() && presenter.vav()->isConnected(); }, 60000)) {
            std::fprintf(stderr, "bench-presenter: no armband\n");
            return 1;
        }
        dongle.waitForLine("MODE 0", std::chrono::seconds(30));
        // Poses flow once the armband reports one back; the first tap is a
        // warm-up and not counted.
        bool posed = false;
        QObject::connect(presenter.vav(), &QVav::poseChanged, [&](uint64_t, uint) { posed = true; });
        // Repeats the rest pose up to 20 times, half a second apart, because one sent too early
        // may bring no pose change.
        for (int attempt = 0; attempt < 20 && !posed; ++attempt) {
            dongle.command("pose 0 rest");
            runUntil([&] { return posed; }, 500);
        }

        // The road in two: to the armband's pose on the main thread, and
        // from there to the key in front.
        long long posedAt = 0;
        // Keeps only the first pose change since posedAt was zeroed; the later return to rest does
        // not overwrite it.
        QObject::connect(presenter.vav(), &QVav::poseChanged, [&](uint64_t, uint) {
            if (posedAt == 0)
                posedAt = monotonicNs();
        });
        std::vector<double> latencies;
        std::vector<double> toPose;
        std::vector<double> poseToKey;
        for (int i = -1; i < taps; ++i) {
            posedAt = 0;
            const long long start = monotonicNs();
            dongle.command("pose 0 doubleTap");
            long long arrived = 0;
            runUntil(
                [&] {
                    // canReadLine holds back a line that has only partly arrived, and the loop
                    // empties the pipe before the condition is judged.
                    while (probe.canReadLine()) {
                        const QList<QByteArray> words = probe.readLine().trimmed().split(' ');
                        // A line such as "press Right 5000000" has the key second and the probe's
                        // own time in nanoseconds third, so the delay of the pipe back to here
                        // stays out of the latency.
                        if (words.size() == 3 && words[1] == "Right")
                            arrived = words[2].toLongLong();
                    }
                    return arrived != 0;
                },
                10000);
            // Giving up here keeps a late key from being credited to the next tap.
            if (arrived == 0) {
                std::fprintf(stderr, "bench-presenter: tap %d never arrived\n", i);
                return 1;
            }
            if (i >= 0) {
                latencies.push_back((arrived - start) / 1e6);
                // A tap without a seen pose change counts only in the total, so the two partial
                // lists stay equally long but may be shorter than latencies.
                if (posedAt != 0) {
                    toPose.push_back((posedAt - start) / 1e6);
                    poseToKey.push_back((arrived - posedAt) / 1e6);
                }
            }
            dongle.command("pose 0 rest");
            // Lets the change to rest be delivered before posedAt is zeroed again; otherwise it
            // could be stamped as the next tap's pose.
            runFor(20);
        }
        std::printf("double tap to key in front: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu taps)\n",
                    percentile(latencies, 0.5), percentile(latencies, 0.99),
                    *std::max_element(latencies.begin(), latencies.end()), latencies.size());
        if (!toPose.empty())
            std::printf("  of which: command to the pose on the main thread p50 %.2f ms, p99 %.2f ms; pose to key "
                        "p50 %.2f ms, p99 %.2f ms\n",
                        percentile(toPose, 0.5), percentile(toPose, 0.99), percentile(poseToKey, 0.5),
                        percentile(poseToKey, 0.99));
        presenter.setActive(false);
        probe.closeWriteChannel();
        // Waits up to five seconds after the probe's input is closed; a probe still running then
        // is killed when its QProcess is destroyed.
        probe.waitForFinished(5000);
        ::unsetenv("VAV_CONNECT_DONGLE_PORT");
    }

    std::printf("global key and button observer while XTest types (50 keys/s) and moves (200/s):\n");
    observerCpu(seconds);
    return 0;
}
