// bench-overlay: what the presentation overlay costs, on a private 1920x1080
// Xvfb with a compositing manager (xcompmgr).
//
// 1. The pointer moves at 50 Hz for 10 s along a circle, tail on: the
//    program's CPU time (getrusage) and the frames the overlay window
//    painted; then the same while zoomed 2.5x.
// 2. From setZoomFactor to the first frame painted with the screen picture,
//    over several zooms.
// 3. The preference-backed parameter source against a fixed one: the time of
//    one gyroscope sample through the mapper.
//
// Targets: pointer only under 5% of a core, zoomed under 15%; first zoomed
// frame under 150 ms.
//
// Usage: bench-overlay [seconds per run, default 10]

#include "bench/BenchHelp.h"
#include "apps/OverlayWindow.h"
#include "apps/PreferencesMouseMoverParameterSource.h"
#include "apps/SystemOverlay.h"
#include "bridge/IMouseMoverParameterSource.h"
#include "bridge/OrientationMapper.h"
#include "tests/apps/support/PatternWindow.h"
#include "tests/apps/support/PrivateXvfb.h"
#include "tests/bridge/support/FixedParameterSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace {

// Adds the user and kernel time of this process, over all its threads. RUSAGE_SELF leaves out
// other processes, so the X server and the compositor don't count towards the figure. With 1 s
// 250000 us of user time and 0 s 500000 us of kernel time the result is 1 + 0 + 750000 / 1e6 =
// 1.75 s.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the paint events of the windows it watches.
class FrameCounter : public QObject {
public:
    // Runs before the watched window handles the event, so onFrame is called as a paint begins.
    // Returning false passes the event on; returning true would stop the window from painting at
    // all.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++frames;
            if (onFrame)
                onFrame();
        }
        return false;
    }
    int frames = 0;
    // May be left empty; movePointer() needs just the count.
    std::function<void()> onFrame;
};

// Waits while the Qt event loop keeps turning, so timers, animations and paints go on. A plain
// sleep would freeze the overlay that is being measured.
void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Puts the counter on each overlay window that is a QWidget and skips the others. Calling it again
// is harmless: Qt moves a filter that is already installed instead of adding it twice, so a paint
// is still counted once.
void watch(SystemOverlay& overlay, FrameCounter& counter)
{
    for (std::size_t i = 0; i < overlay.windowCount(); ++i) {
        if (auto* window = dynamic_cast<QWidget*>(overlay.window(i)))
            window->installEventFilter(&counter);
    }
}

void movePointer(SystemOverlay& overlay, int seconds, const char* label)
{
    FrameCounter counter;
    watch(overlay, counter);
    int step = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The pointer stays between 0.2 and 0.8 on both axes. At 0.05 rad per tick a full turn
        // takes about 126 ticks, or 2.5 s at 20 ms each, so a 10 s run makes about four turns.
        const double angle = step++ * 0.05;
        overlay.setPosition(static_cast<float>(0.5 + 0.3 * std::cos(angle)),
                            static_cast<float>(0.5 + 0.3 * std::sin(angle)));
    });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    timer.start(20);
    runFor(seconds * 1000);
    timer.stop();
    // Read after the timer has stopped and divided by the measured wall time, not the requested
    // one, since the loop may end a little late. 0.4 s of CPU over 10 s prints as 4.0% of a core.
    const double cpu = cpuSeconds() - cpuBefore;
    const double elapsed = wall.elapsed() / 1000.0;
    std::printf("%-28s %6d moves  %6d frames  %6.1f frames/s  CPU %6.3f s = %5.1f%% of a core\n", label, step,
                counter.frames, counter.frames / elapsed, cpu, 100.0 * cpu / elapsed);
}

// Returns the mean time of one map() and delta() pair in microseconds. Being a mean, it can be
// compared between runs with different sample counts.
double perSampleMicroseconds(IMouseMoverParameterSource& source, int samples)
{
    OrientationMapper mapper(&source);
    mapper.setReference(QQuaternion::fromEulerAngles(5.0f, 10.0f, 0.0f));
    QElapsedTimer timer;
    timer.start();
    float sink = 0.0f;
    for (int i = 0; i < samples; ++i) {
        // The z rate cycles through 0 to 39, so the mapper doesn't see the same sample each time.
        mapper.map(QVector3D(0.0f, 3.0f, static_cast<float>(i % 40)));
        sink += mapper.delta().x();
    }
    // 4,000,000 ns over 20000 samples gives 4000 us / 20000 = 0.2 us.
    const double us = timer.nsecsElapsed() / 1000.0 / samples;
    // Using the sum in a condition keeps the optimizer from dropping the loop's results as unused.
    if (sink == 12345.678f)
        std::printf(" ");
    return us;
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
        "usage: bench-overlay [seconds]\n"
        "  seconds  how long the pointer moves in each phase (default 10)\n"
        "  --help   print this and exit\n"))
        return 0;
    // atoi() gives 0 for text that isn't a number, so "abc" and "-3" both end up as a run of 1 s.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    appstest::PrivateXvfb::Options options;
    options.screens = {"1920x1080x24"};
    options.compositor = true;
    // Stopped at exit, after the X connections kept in statics are closed.
    static appstest::PrivateXvfb* server = new appstest::PrivateXvfb(options);
    // Exit handlers run in reverse order of registration, so statics built after this point are
    // destroyed while the server is still up. The handler also runs on the early error return
    // below.
    std::atexit([] { delete server; });
    if (server->display().empty() || !server->error().empty()) {
        std::fprintf(stderr, "bench-overlay: no X server: %s\n", server->error().c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 0;
    {
        // Created after QT_QPA_PLATFORM is set, because the constructor loads the platform plugin.
        // The enclosing block destroys the windows and then the application before main() returns
        // and the server stops.
        QApplication app(argc, argv);
        // These names select the store that a default QSettings() opens, so the values written
        // further down go into the benchmark's own settings.
        QCoreApplication::setOrganizationName(QStringLiteral("VezUrezoraBench"));
        QCoreApplication::setApplicationName(QStringLiteral("bench-overlay"));
        std::printf("bench-overlay: 1920x1080 Xvfb %s with xcompmgr, pointer at 50 Hz for %d s per run\n",
                    server->display().c_str(), seconds);

        appstest::PatternWindow desktop;
        desktop.show();
        runFor(300);

        {
            SystemOverlay overlay;
            overlay.setPointerVisible(true, true);
            runFor(300);
            movePointer(overlay, seconds, "pointer only");

            overlay.setZoomFactor(2.5f, true);
            // The zoomed run starts once the animation and the screen grab are over, so their cost
            // isn't charged to the pointer movement.
            while (overlay.isZoomAnimating() || overlay.isGrabPending())
                runFor(10);
            runFor(300);
            movePointer(overlay, seconds, "zoomed 2.5x");
            overlay.setZoomFactor(1.0f, true);
            while (overlay.isZoomAnimating())
                runFor(10);
            overlay.setPointerVisible(false, false);
        }

        // Zoom request to the first painted frame that shows the picture.
        std::vector<double> firstFrame;
        // A new overlay for each pass makes every zoom start from the same state, with no picture
        // left from the pass before.
        for (int i = 0; i < 7; ++i) {
            SystemOverlay overlay;
            overlay.setPointerVisible(true, false);
            runFor(200);
            FrameCounter counter;
            bool grabbed = false;
            double ms = -1.0;
            QElapsedTimer timer;
            // The windows are watched from the moment the picture arrives, so paints of the bare
            // pointer before it can't stop the clock.
            QObject::connect(&overlay, &SystemOverlay::screensGrabbed, [&] {
                grabbed = true;
                watch(overlay, counter);
            });
            counter.onFrame = [&] {
                if (grabbed && ms < 0.0)
                    ms = timer.nsecsElapsed() / 1e6;
            };
            timer.start();
            overlay.setZoomFactor(2.5f, true);
            // Polls in 1 ms turns of the event loop and gives up after 5 s. The time itself is
            // taken in onFrame, so the polling step doesn't round it.
            while (ms < 0.0 && timer.elapsed() < 5000)
                runFor(1);
            firstFrame.push_back(ms);
            overlay.setZoomFactor(1.0f, true);
            while (overlay.isZoomAnimating())
                runFor(10);
            overlay.setPointerVisible(false, false);
        }
        // Sorting puts the median of the seven values at index 3 and the extremes at the ends.
        std::sort(firstFrame.begin(), firstFrame.end());
        std::printf("%-28s median %6.1f ms  min %6.1f ms  max %6.1f ms  (%zu zooms)\n", "zoom to first zoomed frame",
                    firstFrame[firstFrame.size() / 2], firstFrame.front(), firstFrame.back(), firstFrame.size());

        QStandardPaths::setTestModeEnabled(true);
        QSettings().setValue(QStringLiteral("mouseAcceleration"), 0.4);
        QSettings().setValue(QStringLiteral("mouseSensitivity"), 0.6);
        QSettings().sync();
        PreferencesMouseMoverParameterSource preferences;
        bridgetest::FixedParameterSource fixed{0.3f, 0.5f};
        // The two means differ in where the parameters come from, so their difference is taken as
        // the cost of the preference reads.
        const double withSettings = perSampleMicroseconds(preferences, 20000);
        const double withFixed = perSampleMicroseconds(fixed, 200000);
        std::printf("%-28s %8.2f us with preference reads, %8.3f us with fixed values: %.2f us of reads\n",
                    "one gyroscope sample", withSettings, withFixed, withSettings - withFixed);
        QSettings().clear();
    }
    return result;
}
