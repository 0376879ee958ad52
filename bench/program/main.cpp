// bench-program: what the running program costs, as a user starts it: on a
// private Xvfb with openbox and trayer as the system tray, over the simulated dongle with
// one armband that is already paired, with fresh HOME and XDG folders.
//   - time from the launch to the tray icon embedded in trayer's panel;
//   - time from the launch to the armband connected (the dongle's CONNECTED);
//   - resident memory once connected and settled;
//   - CPU over an idle span with the armband connected and streaming, and
//     the sleeps the program's threads wake from in that span (a motion
//     packet wakes the dongle's reader, which hands its event on itself,
//     and the main thread, so the figure also shows whether the armband
//     streamed).
// Once the program has ended, the floor under the connected figures: the
// armband's notifications read from a pty and handed to a second thread by a
// process that does nothing else.
// With --dongle-only the paired armband never comes: the span shows what the
// program costs while it only waits (the dongle's ping, the foreground
// window, its own timers).
// usage: bench-program [--dongle-only] [idle-seconds]

#include "bench/BenchHelp.h"
#include "bench/pipeline/ChildProcess.h"
#include "bench/pipeline/ProcessCpu.h"
#include "bench/pipeline/PtyFloor.h"
#include "tests/apps/support/PrivateXvfb.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

using vavbench::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTargetSeconds = 1.5;
constexpr double kTargetIdlePercent = 0.5;

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Whether trayer's panel holds a window of the program: xwininfo lists the
// panel's children indented below it.
bool iconInPanel()
{
    std::istringstream tree(run("xwininfo -root -tree 2>/dev/null"));
    std::string line;
    size_t panelIndent = std::string::npos;
    while (std::getline(tree, line)) {
        const size_t indent = line.find_first_not_of(' ');
        if (line.find("(\"panel\" \"trayer\")") != std::string::npos) {
            panelIndent = indent;
            continue;
        }
        if (panelIndent == std::string::npos)
            continue;
        if (indent <= panelIndent)
            panelIndent = std::string::npos;
        else if (line.find("\"Vez Urezora\")") != std::string::npos)
            return true;
    }
    return false;
}

double residentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Voluntary context switches (sleeps woken from) of every thread of the
// process, and of its main thread alone.
struct Wakeups {
    unsigned long long all = 0;
    unsigned long long main = 0;
};

unsigned long long voluntarySwitches(const std::string& statusPath)
{
    std::ifstream status(statusPath);
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::stoull(line.substr(key.size()));
    return 0;
}

Wakeups wakeups(pid_t pid)
{
    Wakeups counted;
    const std::string process = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(process + "/task", error))
        counted.all += voluntarySwitches(task.path().string() + "/status");
    counted.main = voluntarySwitches(process + "/task/" + std::to_string(pid) + "/status");
    return counted;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
                               "usage: bench-program [--dongle-only] [idle-seconds]\n"
                               "  --dongle-only  the paired armband never comes: the dongle alone\n"
                               "  idle-seconds   span of the idle CPU figure (default 60)\n"
                               "  --help         print this and exit\n"))
        return 0;
    bool dongleOnly = false;
    int idleSeconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dongle-only")
            dongleOnly = true;
        else
            idleSeconds = std::max(5, std::atoi(argv[i]));
    }

    appstest::PrivateXvfb::Options options;
    options.screens = {"1280x1024x24"};
    appstest::PrivateXvfb server(options);
    if (server.display().empty() || !server.error().empty()) {
        std::fprintf(stderr, "bench-program: no X server: %s\n", server.error().c_str());
        return 1;
    }

    char folderTemplate[] = "/tmp/bench-program-XXXXXX";
    const std::string root = ::mkdtemp(folderTemplate) ? folderTemplate : "";
    if (root.empty()) {
        std::perror("bench-program: mkdtemp");
        return 1;
    }
    for (const char* dir : {"/home", "/config", "/config/Virovov Labs", "/data", "/runtime"})
        ::mkdir((root + dir).c_str(), 0700);
    // Armband 0 of the simulator (0x00C0FFEE0001), paired and attached, on
    // settings of this version: it connects as soon as the hub runs. With
    // --dongle-only the paired armband is one the simulator does not have (as
    // one out of reach): the program waits for it.
    const std::uint64_t paired = dongleOnly ? 0x00C0FFEE0099ULL : 0x00C0FFEE0001ULL;
    {
        std::ofstream settings(root + "/config/Virovov Labs/Vez Urezora.conf");
        settings << "[General]\napplicationVersion=1.0.1\nshouldShowNewSyncWarning=false\npairedOrvsNextOrder=2\n"
                    "\n[pairedOrvs]\n"
                 << paired << "\\name=Bench Vav\n"
                 << paired << "\\order=1\n"
                 << paired << "\\attached=true\n"
                 << paired << "\\firmwareVersion=1.5.111.7\n";
    }
    const std::vector<std::string> session = {
        "HOME=" + root + "/home", "XDG_CONFIG_HOME=" + root + "/config", "XDG_DATA_HOME=" + root + "/data",
        "XDG_RUNTIME_DIR=" + root + "/runtime", "DBUS_SESSION_BUS_ADDRESS=disabled:",
        // Nothing leaves the machine: the services are a closed port.
        "VAV_CONNECT_SERVICES_URL=http://127.0.0.1:9"};

    int status = 0;
    double measuredSeconds = 0;
    try {
        // ChildProcess runs programs by path, not through PATH.
        std::string trayerPath = run("command -v trayer");
        while (!trayerPath.empty() && trayerPath.back() == '\n')
            trayerPath.pop_back();
        if (trayerPath.empty())
            throw std::runtime_error("trayer is not installed");
        // A desktop has a window manager, which keeps the active window on
        // the root: the program follows it by its events. (Without one the
        // program polls for it.)
        std::string openboxPath = run("command -v openbox");
        while (!openboxPath.empty() && openboxPath.back() == '\n')
            openboxPath.pop_back();
        if (openboxPath.empty())
            throw std::runtime_error("openbox is not installed");
        ChildProcess windowManager({openboxPath, "--sm-disable"});
        ChildProcess trayer({trayerPath, "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                             "32", "--SetDockType", "true"});
        ChildProcess dongle({VAV_DONGLE_SIM_PATH, "--link", root + "/dongle"});
        if (!dongle.waitForLine("READY", std::chrono::seconds(10)))
            throw std::runtime_error("the simulated dongle did not start");
        // trayer owns the tray selection before the program looks for one.
        std::this_thread::sleep_for(std::chrono::seconds(1));

        std::vector<std::string> environment = session;
        environment.push_back("VAV_CONNECT_DONGLE_PORT=" + root + "/dongle");
        const Clock::time_point launched = Clock::now();
        ChildProcess program({VAV_PROGRAM_PATH}, environment);

        double toTray = -1;
        double toConnected = -1;
        while (secondsSince(launched) < 30 && (toTray < 0 || (toConnected < 0 && !dongleOnly))) {
            if (toConnected < 0 && dongle.waitForLine("CONNECTED 0", std::chrono::milliseconds(0)))
                toConnected = secondsSince(launched);
            if (toTray < 0 && iconInPanel())
                toTray = secondsSince(launched);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        std::printf("bench-program: vez-urezora on Xvfb %s with openbox and trayer, the simulated dongle, one paired armband\n",
                    server.display().c_str());
        std::printf("time to the tray icon:         %.3f s (target %.1f s)\n", toTray, kTargetSeconds);
        if (!dongleOnly)
            std::printf("time to the armband connected: %.3f s (target %.1f s)\n", toConnected, kTargetSeconds);

        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::printf("resident memory, connected:    %.1f MiB\n", residentMiB(program.pid()));

        const double before = vavbench::processCpuSeconds(program.pid());
        const Wakeups wokenBefore = wakeups(program.pid());
        const Clock::time_point idleStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double used = vavbench::processCpuSeconds(program.pid()) - before;
        const Wakeups wokenAfter = wakeups(program.pid());
        const double span = secondsSince(idleStart);
        measuredSeconds = span;
        const char* state = dongleOnly ? "dongle only" : "connected";
        std::printf("idle CPU over %.0f s, %s: %.2f%% of a core (target < %.1f%%)\n", span, state,
                    100.0 * used / span, kTargetIdlePercent);
        std::printf("wakeups, %s: %.0f a second, %.0f of them the main thread's\n", state,
                    static_cast<double>(wokenAfter.all - wokenBefore.all) / span,
                    static_cast<double>(wokenAfter.main - wokenBefore.main) / span);
        std::printf("resident memory after idling:  %.1f MiB\n", residentMiB(program.pid()));
        if (toTray < 0 || (toConnected < 0 && !dongleOnly)) {
            status = 1;
            if (std::getenv("BENCH_DEBUG")) {
                std::fputs(run("xwininfo -root -tree").c_str(), stderr);
                for (const std::string& line : dongle.lines())
                    std::fprintf(stderr, "dongle: %s\n", line.c_str());
                std::fputs(run("cat '" + root + "/config/Virovov Labs/Vez Urezora.conf'").c_str(), stderr);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-program: %s\n", e.what());
        status = 1;
    }

    // The program ended by a signal leaves its hand-off block behind (Qt
    // removes it only with the last detach); its key file names it.
    const std::string keyFile = root + "/runtime/VavScriptsToLoad";
    const key_t key = ::ftok(keyFile.c_str(), 'Q');
    const int block = key == -1 ? -1 : ::shmget(key, 0, 0);
    if (block != -1)
        ::shmctl(block, IPC_RMID, nullptr);
    run("rm -rf '" + root + "'");

    // The floor under the connected figures, once the program is gone: the
    // armband's motion notifications read from a pty and handed once to a
    // second thread, with nothing else.
    if (!dongleOnly && measuredSeconds > 0) {
        const vavbench::PtyFloor floor =
            vavbench::measurePtyFloor(vavbench::armbandStreams(false), true, measuredSeconds);
        if (floor.ran)
            std::printf("floor here, the same notifications read from a pty and handed to a second thread "
                        "alone: %.2f%% of a core, %.0f wakeups a second\n",
                        floor.cpu * 100, floor.wakeupsPerSecond);
    }
    return status;
}
