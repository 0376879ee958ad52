// bench-console: the cost of DebugConsole::appendLine per line, in three
// phases: filling the console up to its 10 000 lines, appending at the cap
// (every line drops the oldest), and at the cap with the window showing
// (developer mode on), with the event loop run after every 100 lines as a
// chatty script's timer ticks would. Settings go to a temporary folder.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Usage: bench-console [lines per phase, default 10000]

#include "bench/BenchHelp.h"
#include "services/Preferences.h"
#include "services/DebugConsole.h"

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double microsecondsPerLine(DebugConsole& console, int lines, int& serial)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i) {
        console.appendLine("tick " + QByteArray::number(serial++) + ": pose fist -> key ctrl+right");
        if (i % 100 == 99)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / lines;
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
        "usage: bench-console [lines]\n"
        "  lines   lines appended in each phase (default 10000)\n"
        "  --help  print this and exit\n"))
        return 0;
    const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (lines <= 0) {
        std::fprintf(stderr, "usage: bench-console [lines per phase]\n");
        return 2;
    }
    QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()).constData(), 1);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QSG_RENDER_LOOP", "basic", 1);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Virovov Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Vez Urezora bench"));

    Preferences::instance().setDeveloperMode(false);
    DebugConsole console;
    int serial = 0;
    const double filling = microsecondsPerLine(console, lines, serial);
    const double atCap = microsecondsPerLine(console, lines, serial);
    Preferences::instance().setDeveloperMode(true);
    const double showing = microsecondsPerLine(console, lines, serial);

    std::printf("debug console, %d lines per phase (platform %s)\n", lines, qPrintable(QGuiApplication::platformName()));
    std::printf("  filling, hidden:      %8.1f us/line\n", filling);
    std::printf("  at the cap, hidden:   %8.1f us/line\n", atCap);
    std::printf("  at the cap, showing:  %8.1f us/line\n", showing);
    return 0;
}
