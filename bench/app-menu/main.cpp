// bench-app-menu: what the quick-launch menu costs, on a private 1920x1080
// Xvfb with a compositing manager (xcompmgr).
//
// 1. Open and close cycles through the controller's window accessor: each
//    cycle makes the window, shows the open menu for a few frames, hides it
//    (which deletes it) and lets the deletion run. Resident memory after 20
//    cycles (warm caches) and after all of them.
// 2. One full open animation (750 ms elastic): the program's CPU time over
//    it, as a share of one core.
//
// Targets: RSS growth under 2 MB over 200 cycles; under 50% of a core during
// the animation.
//
// Usage: bench-app-menu [cycles, default 200]

#include "bench/BenchHelp.h"
#include "apps/AppMenuController.h"
#include "apps/AppMenuWindow.h"
#include "tests/apps/support/PrivateXvfb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

void runFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
        "usage: bench-app-menu [cycles]\n"
        "  cycles  open and close cycles of the quick-launch menu (default 200, at least 21)\n"
        "  --help  print this and exit\n"))
        return 0;
    const int cycles = argc > 1 ? std::max(21, std::atoi(argv[1])) : 200;
    appstest::PrivateXvfb::Options options;
    options.screens = {"1920x1080x24"};
    options.compositor = true;
    static appstest::PrivateXvfb* server = new appstest::PrivateXvfb(options);
    std::atexit([] { delete server; });
    if (server->display().empty() || !server->error().empty()) {
        std::fprintf(stderr, "bench-app-menu: no X server: %s\n", server->error().c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QSG_RENDER_LOOP", "basic", 1);
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("VezUrezoraBench"));
        QCoreApplication::setApplicationName(QStringLiteral("bench-app-menu"));
        std::printf("bench-app-menu: 1920x1080 Xvfb %s with xcompmgr, %d open and close cycles\n",
                    server->display().c_str(), cycles);

        AppMenuController controller({}, nullptr, nullptr);
        long warm = 0;
        for (int i = 1; i <= cycles; ++i) {
            AppMenuWindow* window = controller.menuWindow();
            window->setPullProgress(1.0f);
            runFor(30);
            window->hide();
            runFor(5);
            if (controller.existingMenuWindow() != nullptr) {
                std::fprintf(stderr, "bench-app-menu: the hidden window was not deleted\n");
                return 1;
            }
            if (i == 20)
                warm = residentKiB();
        }
        const long end = residentKiB();
        std::printf("RSS after 20 cycles %ld KiB, after %d cycles %ld KiB: growth %ld KiB (target < 2048)\n", warm,
                    cycles, end, end - warm);

        AppMenuWindow* window = controller.menuWindow();
        window->showTab();
        runFor(800);
        const double before = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        window->setPullProgress(1.0f);
        runFor(750);
        const double used = cpuSeconds() - before;
        std::printf("open animation: %.0f ms of CPU in %lld ms, %.1f%% of a core (target < 50%%)\n", used * 1000.0,
                    static_cast<long long>(wall.elapsed()), 100.0 * used / (wall.elapsed() / 1000.0));
    }
    return 0;
}
