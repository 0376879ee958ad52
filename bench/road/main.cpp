// bench-road: how long a fist takes from the simulated dongle's "pose"
// command to the key it means arriving at the foreground window.
//
// The road: simulator (its own process, over a pty) -> transport -> hub
// library -> QHub pump thread -> main thread -> the connector the
// control-agent manager chose for the probe window (the road test's connector
// file, installed through the real loader; the window found by the X11
// foreground probe) -> onPoseEdge -> vav.keyboard -> XTest -> X server -> a
// probe window of this process. The clock starts when the command is written
// to the simulator and stops when the probe's connection delivers the first
// KeyPress. Needs $DISPLAY (an Xvfb will do).
//
// Before the road it prints the connector's own share, in process: the pose
// filter, the two onPoseEdge calls and vav.keyboard into a recording
// injector; and the CPU that 20 installed, inactive connectors take.
//
// Meanwhile other simulated armbands on the same dongle may stream EMG (at
// 200 Hz, or 1000 Hz in the high-rate mode), so that the road is measured
// beside the load they put on the transport, the hub and its pump. By default
// three runs: alone, beside 7 at 200 Hz, beside 7 at 1000 Hz. See --help.

#include "bridge/agents/ControlAgentManager.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/DefaultInputBackend.h"
#include "bridge/platform/RecordingBackend.h"
#include "hub/vav/Enums.h"
#include "scripting/ConnectorScript.h"
#include "scripting/ControlSchemeFactory.h"
#include "scripting/ControlSchemeLoader.h"
#include "scripting/QFunctionalControlScheme.h"
#include "tests/bridge/agents/AgentDoubles.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <QFile>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QPointer>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // Sleeps until something arrives (a queued signal, the X connection) or
    // this timer ends the wait.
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

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Fewest samples a p99 is printed from as a figure: ten of them lie past it.
constexpr int kP99Samples = 1000;

const char* usage()
{
    return "usage: bench-road [--poses N] [--streaming N] [--emg-rate HZ]\n"
           "  --poses N      fists per run (default 1000: a p99 wants ten samples past it at least)\n"
           "  --streaming N  other armbands streaming EMG beside the measured one, 0 to 7; with it,\n"
           "                 one run instead of the default three (alone, 7 at 200 Hz, 7 at 1000 Hz)\n"
           "  --emg-rate HZ  their EMG rate: 200, or 1000 for the high-rate mode (default 200)\n"
           "Needs $DISPLAY (an Xvfb will do).\n";
}

struct Run {
    int streaming = 0;
    int emgRate = 200;
};

struct Figures {
    std::size_t samples = 0;
    double p50Us = 0;
    double p99Us = 0;
    double maxUs = 0;
};

// The probe window and the key presses its connection has delivered.
struct Probe {
    Display* display = nullptr;
    Window window = 0;
    std::vector<Clock::time_point> keyPresses;

    void drain()
    {
        XEvent event;
        while (XPending(display)) {
            XNextEvent(display, &event);
            if (event.type == KeyPress)
                keyPresses.push_back(Clock::now());
        }
    }
};

// One run on a simulator of its own; false (with a message) when it could
// not be set up.
bool measure(Probe& probe, const Run& run, int poses, Figures& figures)
{
    const int armbands = 1 + run.streaming;
    vavtest::SimulatedDongle dongle({"--armbands", std::to_string(armbands), "--fault", "unlock-ms=600000"});
    ::unsetenv("VAV_CONNECT_MOCK_HOST");
    ::setenv("VAV_CONNECT_DONGLE_PORT", dongle.port().c_str(), 1);

    ActiveOrvs orvs;
    QHub hub;
    bridgetest::ActiveOrvsKeeper handler(orvs);
    handler.connectTo(hub);
    std::vector<QPointer<QVav>> attached;
    QObject::connect(&hub, &QHub::attached, [&](QVav& v) { attached.push_back(&v); });

    // The road test's connector, installed as the program installs one.
    ControlSchemeLoader::Services schemeServices;
    schemeServices.orvs = &orvs;
    ControlSchemeLoader loader(schemeServices);
    // A later run finds the earlier run's copy installed: replace it.
    QSettings().clear();
    agenttest::ScriptedPrompts prompts;
    prompts.answers.assign(4, true);
    VavEventDistributor distributor;
    ControlAgentManager::Services services;
    services.loader = &loader;
    services.prompts = &prompts;
    services.foregroundPollMs = 50; // the X11 probe
    services.distributor = &distributor;
    ControlAgentManager manager(services, {});
    if (manager.installConnector(QStringLiteral(VAV_ROAD_CONNECTOR), -1) != ControlAgentManager::LoadResult::Loaded) {
        std::fprintf(stderr, "bench-road: the connector did not install\n");
        return false;
    }
    IVavControlAgent* agent = nullptr;
    const auto chosen = [&] {
        agent = manager.activeAgent();
        return agent && agent->isActive();
    };

    const auto setup = std::chrono::seconds(60);
    if (!waitFor(chosen, setup)) {
        std::fprintf(stderr, "bench-road: the connector was not chosen for the probe window\n");
        return false;
    }
    if (!hub.reset()) {
        std::fprintf(stderr, "bench-road: the hub never reached the simulated dongle\n");
        return false;
    }
    // As the application sets it: connectors filter by their own policy.
    hub.setLockingPolicy(0);
    if (!waitFor([&] { return hub.isHostConnected(); }, setup)) {
        std::fprintf(stderr, "bench-road: the hub never reached the simulated dongle\n");
        return false;
    }
    for (int i = 0; i < armbands; ++i) {
        hub.attachToAny();
        if (!waitFor([&] { return hub.connectedCount() == i + 1; }, setup)) {
            std::fprintf(stderr, "bench-road: armband %d did not connect\n", i);
            return false;
        }
    }
    if (!waitFor([&] { return agent->vav() && agent->vav()->isConnected(); }, setup)) {
        std::fprintf(stderr, "bench-road: no armband reached the agent\n");
        return false;
    }
    // The agent's armband takes the poses; the others stream.
    int measured = -1;
    for (int i = 0; i < armbands; ++i) {
        if (dongle.armbandAddress(std::size_t(i)) == agent->vav()->macAddress())
            measured = i;
    }
    if (measured < 0) {
        std::fprintf(stderr, "bench-road: the agent's armband is not on the simulator\n");
        return false;
    }
    const std::string self = std::to_string(measured);
    // The armband takes poses once the hub has set its modes.
    if (!dongle.waitForLine("MODE " + self, setup)) {
        std::fprintf(stderr, "bench-road: the hub never set the armband's modes\n");
        return false;
    }
    for (const auto& v : attached) {
        if (!v || v == agent->vav())
            continue;
        if (run.emgRate == 200)
            v->setEmgMode(2);
        else
            v->setEmgModeWithParameter(2, std::uint32_t(run.emgRate));
    }
    dongle.command("pose " + self + " fingersSpread");
    if (!waitFor([&] { return agent->vav()->isUnlocked(); }, setup)) {
        std::fprintf(stderr, "bench-road: the armband never unlocked\n");
        for (const std::string& line : dongle.lines())
            std::fprintf(stderr, "  sim: %s\n", line.c_str());
        return false;
    }
    // The streams settle before the first fist.
    waitFor([] { return false; }, std::chrono::milliseconds(500));
    probe.drain();
    probe.keyPresses.clear();

    std::vector<double> latenciesUs;
    for (int i = 0; i < poses; ++i) {
        const std::size_t before = probe.keyPresses.size();
        const Clock::time_point sent = Clock::now();
        dongle.send("pose " + self + " fist");
        // Shift, then A.
        if (!waitFor([&] { return probe.keyPresses.size() >= before + 2; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "bench-road: fist %d never arrived as a key\n", i);
            return false;
        }
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(probe.keyPresses[before] - sent).count());
        // Back to rest, so the next fist is a new pose.
        dongle.send("pose " + self + " rest");
        if (!waitFor([&] { return agent->vav()->poseType() == static_cast<unsigned>(vav::Pose::Rest); },
                     std::chrono::seconds(10))) {
            std::fprintf(stderr, "bench-road: rest %d never arrived\n", i);
            return false;
        }
    }
    ::unsetenv("VAV_CONNECT_DONGLE_PORT");
    figures.samples = latenciesUs.size();
    figures.p50Us = percentile(latenciesUs, 0.50);
    figures.p99Us = percentile(latenciesUs, 0.99);
    figures.maxUs = percentile(latenciesUs, 1.0);
    return true;
}

QString roadConnectorText()
{
    QFile file(QStringLiteral(VAV_ROAD_CONNECTOR));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " VAV_ROAD_CONNECTOR);
    return QString::fromUtf8(file.readAll());
}

// The connector's own share of the road: a fist through the pose filter, the
// two onPoseEdge calls and vav.keyboard into a recording injector (and the
// rest pose after it, not timed).
void measureConnectorShare(int fists)
{
    RecordingBackend recorder;
    setDefaultInputBackend(&recorder);
    ActiveOrvs orvs;
    auto scheme = createControlScheme(roadConnectorText(), QStringLiteral("road.vav"), nullptr, nullptr, nullptr,
                                      nullptr, nullptr, true, &orvs);
    auto* functional = dynamic_cast<QFunctionalControlScheme*>(scheme.get());
    if (!functional)
        throw std::runtime_error("the road connector did not load");
    ConnectorScript& script = functional->script();
    script.unlocked = true;
    scheme->setActive(true);
    std::vector<double> us;
    for (int i = 0; i < fists; ++i) {
        const auto start = Clock::now();
        script.onPose(static_cast<std::uint32_t>(vav::Pose::Fist));
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        script.onPose(static_cast<std::uint32_t>(vav::Pose::Rest));
        recorder.clearEvents();
    }
    scheme->setActive(false);
    setDefaultInputBackend(nullptr);
    std::printf("connector share in process (filter, two onPoseEdge, vav.keyboard), %d fists: "
                "p50 %.1f us, p99 %.1f us, max %.1f us (target p99 under 20 us: %s)\n",
                fists, percentile(us, 0.5), percentile(us, 0.99), percentile(us, 1.0),
                percentile(us, 0.99) < 20.0 ? "met" : "NOT MET");
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// What 20 installed connectors that are not active cost while the event loop
// idles.
void measureIdleConnectors(std::chrono::seconds duration)
{
    const QString text = roadConnectorText();
    ActiveOrvs orvs;
    std::vector<std::unique_ptr<QControlScheme>> schemes;
    for (int i = 0; i < 20; ++i) {
        QString own = text;
        own.replace(QStringLiteral("org.example.road"), QStringLiteral("org.example.road%1").arg(i));
        schemes.push_back(createControlScheme(own, QStringLiteral("road.vav"), nullptr, nullptr, nullptr, nullptr,
                                              nullptr, true, &orvs));
    }
    // What loading left queued runs first, outside the measurement.
    waitFor([] { return false; }, std::chrono::milliseconds(200));
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = Clock::now();
    waitFor([] { return false; }, duration);
    const double cpu = processCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    std::printf("20 installed, inactive connectors: %.4f%% of a core over %.1f s (target under 0.1%%: %s)\n",
                100.0 * cpu / wall, wall, 100.0 * cpu / wall < 0.1 ? "met" : "NOT MET");
}

int parseNumber(const std::string& text, int low, int high)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high)
        throw std::invalid_argument("bad number \"" + text + "\"");
    return int(value);
}

} // namespace

int main(int argc, char** argv)
{
    int poses = kP99Samples;
    std::vector<Run> runs{Run{0, 200}, Run{7, 200}, Run{7, 1000}};
    try {
        int streaming = -1;
        int emgRate = 200;
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            const auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(option + " needs a value");
                return argv[++i];
            };
            if (option == "--help" || option == "-h") {
                std::fputs(usage(), stdout);
                return 0;
            } else if (option == "--poses") {
                poses = parseNumber(value(), 1, 100000);
            } else if (option == "--streaming") {
                streaming = parseNumber(value(), 0, 7);
            } else if (option == "--emg-rate") {
                emgRate = parseNumber(value(), 200, 1000);
                if (emgRate != 200 && emgRate != 1000)
                    throw std::invalid_argument("the EMG rate is 200 or 1000");
            } else {
                throw std::invalid_argument("unknown option \"" + option + "\"");
            }
        }
        if (streaming >= 0)
            runs = {Run{streaming, emgRate}};
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-road: %s\n%s", error.what(), usage());
        return 2;
    }

    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Vav Bench");
    QCoreApplication::setApplicationName("bench-road");

    Probe probe;
    probe.display = XOpenDisplay(nullptr);
    if (!probe.display) {
        std::fprintf(stderr, "bench-road: cannot open the X display (set DISPLAY, e.g. to an Xvfb)\n");
        return 1;
    }
    Display* display = probe.display;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | StructureNotifyMask;
    probe.window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display, probe.window);
    XEvent event;
    do {
        XWindowEvent(display, probe.window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display, probe.window, RevertToPointerRoot, CurrentTime);
    // In front, as a window manager would say: the X11 foreground probe reads
    // these, and the connector applies to the title "Probe".
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(display, probe.window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    const char title[] = "Probe";
    XChangeProperty(display, probe.window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), int(sizeof title - 1));
    const unsigned long active = probe.window;
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
    XSync(display, False);

    try {
        measureConnectorShare(10000);
        measureIdleConnectors(std::chrono::seconds(5));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-road: %s\n", error.what());
        return 1;
    }

    // Key presses are stamped the moment the probe's connection has them.
    QSocketNotifier xReadable(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(&xReadable, &QSocketNotifier::activated, [&] { probe.drain(); });

    std::printf("bench-road: simulator \"pose\" command -> KeyPress at the probe window (%d fists per run)\n", poses);
    if (poses < kP99Samples)
        std::printf("(p99 from fewer than %d fists: ten past it at least make it a figure)\n", kP99Samples);
    std::printf("%-36s %8s %10s %10s %10s\n", "run", "samples", "p50 us", "p99 us", "max us");
    std::map<std::pair<int, int>, Figures> done;
    int status = 0;
    for (const Run& run : runs) {
        const std::string label = run.streaming == 0
                                      ? std::string("alone")
                                      : "beside " + std::to_string(run.streaming) + " streaming EMG at "
                                            + std::to_string(run.emgRate) + " Hz";
        Figures figures;
        if (!measure(probe, run, poses, figures)) {
            std::printf("%-36s failed\n", label.c_str());
            status = 1;
            continue;
        }
        done[{run.streaming, run.emgRate}] = figures;
        std::printf("%-36s %8zu %10.0f %10.0f %10.0f\n", label.c_str(), figures.samples, figures.p50Us,
                    figures.p99Us, figures.maxUs);
        std::fflush(stdout);
    }
    const auto target = done.find({7, 1000});
    if (target != done.end())
        std::printf("Target: p99 beside 7 armbands streaming EMG at 1000 Hz under 1000 us: %.0f us: %s\n",
                    target->second.p99Us, target->second.p99Us < 1000 ? "met" : "NOT MET");
    XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
    XCloseDisplay(display);
    return status;
}
