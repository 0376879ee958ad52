// bench-road: how long a fist takes from the simulated dongle's "pose"
// command to the key it means arriving at the foreground window.
//
// The road: simulator (its own process, over a pty) -> transport -> hub
// library -> QHub pump thread -> main thread -> control-agent manager's
// chosen agent -> sendKeyPress (XTest) -> X server -> a probe window of this
// process. The clock starts when the command is written to the simulator and
// stops when the probe's connection delivers the KeyPress. Needs $DISPLAY
// (an Xvfb will do).
//
// Usage: bench-road [poses]   (default 200)

#include "bridge/agents/ControlAgentManager.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/control/VavEventHandler.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/KeyInjection.h"
#include "hub/vav/Enums.h"
#include "tests/bridge/agents/AgentDoubles.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        // Sleeps until something arrives: a queued signal, the X connection,
        // or at the latest the foreground poll's timer.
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

} // namespace

int main(int argc, char** argv)
{
    const int poses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Vav Bench");
    QCoreApplication::setApplicationName("bench-road");

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench-road: cannot open the X display (set DISPLAY, e.g. to an Xvfb)\n");
        return 1;
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | StructureNotifyMask;
    const Window probeWindow = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, CopyFromParent,
                                             InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask,
                                             &attributes);
    XMapRaised(display, probeWindow);
    XEvent event;
    do {
        XWindowEvent(display, probeWindow, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display, probeWindow, RevertToPointerRoot, CurrentTime);
    XSync(display, False);

    // Key presses are stamped the moment the probe's connection has them.
    std::vector<Clock::time_point> keyPresses;
    QSocketNotifier xReadable(ConnectionNumber(display), QSocketNotifier::Read);
    const auto drainX = [&] {
        while (XPending(display)) {
            XNextEvent(display, &event);
            if (event.type == KeyPress)
                keyPresses.push_back(Clock::now());
        }
    };
    QObject::connect(&xReadable, &QSocketNotifier::activated, drainX);

    vavtest::SimulatedDongle dongle({"--armbands", "1", "--fault", "unlock-ms=600000"});
    ::unsetenv("VAV_CONNECT_MOCK_HOST");
    ::setenv("VAV_CONNECT_DONGLE_PORT", dongle.port().c_str(), 1);

    ActiveOrvs orvs;
    QHub hub;
    VavEventHandler handler(orvs);
    handler.connectTo(hub);

    agenttest::FakeAgent agent("KeyAgent", {"probe-app"});
    agent.script_ = false;
    unsigned lastPose = 0xFFFF;
    agent.onPose = [&](unsigned pose) {
        lastPose = pose;
        if (pose == static_cast<unsigned>(vav::Pose::Fist))
            sendKeyPress(1, 3, 0);
    };
    QObject::connect(&orvs, &ActiveOrvs::preferredVavChanged, &agent, &agenttest::FakeAgent::setVav);

    agenttest::FakeLoader loader;
    agenttest::ScriptedPrompts prompts;
    agenttest::FakeForegroundProbe probe;
    probe.app = "probe-app";
    VavEventDistributor distributor;
    ControlAgentManager::Services services;
    services.loader = &loader;
    services.prompts = &prompts;
    services.foregroundProbe = &probe;
    services.distributor = &distributor;
    ControlAgentManager manager(services, {&agent});

    const auto setup = std::chrono::seconds(60);
    if (!waitFor([&] { return agent.isActive(); }, setup) || !hub.reset() ||
        !waitFor([&] { return hub.isHostConnected(); }, setup)) {
        std::fprintf(stderr, "bench-road: the hub never reached the simulated dongle\n");
        return 1;
    }
    hub.attachToAny();
    if (!waitFor([&] { return agent.vav() && agent.vav()->isConnected(); }, setup)) {
        std::fprintf(stderr, "bench-road: no armband connected\n");
        return 1;
    }
    // The armband takes poses once the hub has set its modes.
    if (!dongle.waitForLine("MODE 0", setup)) {
        std::fprintf(stderr, "bench-road: the hub never set the armband's modes\n");
        return 1;
    }
    dongle.command("pose 0 fingersSpread");
    if (!waitFor([&] { return agent.vav()->isUnlocked(); }, setup)) {
        std::fprintf(stderr, "bench-road: the armband never unlocked\n");
        for (const std::string& line : dongle.lines())
            std::fprintf(stderr, "  sim: %s\n", line.c_str());
        return 1;
    }
    drainX();
    keyPresses.clear();

    std::vector<double> latenciesUs;
    for (int i = 0; i < poses; ++i) {
        const std::size_t before = keyPresses.size();
        const Clock::time_point sent = Clock::now();
        dongle.send("pose 0 fist");
        if (!waitFor([&] { return keyPresses.size() > before; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "bench-road: fist %d never arrived as a key\n", i);
            return 1;
        }
        latenciesUs.push_back(
            std::chrono::duration<double, std::micro>(keyPresses[before] - sent).count());
        // Back to rest, so the next fist is a new pose.
        dongle.send("pose 0 rest");
        if (!waitFor([&] { return lastPose == static_cast<unsigned>(vav::Pose::Rest); }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "bench-road: rest %d never arrived\n", i);
            return 1;
        }
    }

    std::printf("bench-road: simulator \"pose\" command -> KeyPress at the probe window (%d fists)\n", poses);
    std::printf("%8s %10s %10s %10s\n", "samples", "p50 us", "p99 us", "max us");
    std::printf("%8zu %10.0f %10.0f %10.0f\n", latenciesUs.size(), percentile(latenciesUs, 0.50),
                percentile(latenciesUs, 0.99), percentile(latenciesUs, 1.0));

    ::unsetenv("VAV_CONNECT_DONGLE_PORT");
    XCloseDisplay(display);
    return 0;
}
