/*
 * Brings up a simulated dongle, a hub and the followers of its connections, then waits for the
 * dongle and for one armband to attach. If either wait fails, the constructor returns early with
 * ready false and vav null, so a test must check ready first.
 */
#include "tests/shell/SimulatedArmbandRig.h"

#include "bridge/hub/QVav.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <QCoreApplication>

namespace shelltest {

SimulatedArmbandRig::SimulatedArmbandRig(std::vector<std::string> simulatorArguments)
{
    windowTestApp();
    // No relock in the middle of a test.
    simulatorArguments.insert(simulatorArguments.end(), {"--fault", "unlock-ms=600000"});
    dongle = std::make_unique<vavtest::SimulatedDongle>(simulatorArguments);
    hub = std::make_unique<QHub>();
    handler = std::make_unique<bridgetest::ActiveOrvsKeeper>(orvs);
    // Both followers are connected before the dongle is reached, so that they miss no early
    // connection.
    handler->connectTo(*hub);
    interpreter.followConnections(*hub);
    if (!vavtest::reachDongle(*dongle, *hub, kArmbandWait))
        return;
    if (!vavtest::attachArmband(*hub, [&] { return orvs.preferredVav(); }, kArmbandWait))
        return;
    vav = orvs.preferredVav();
    mac = vav->macAddress();
    ready = true;
}

SimulatedArmbandRig::~SimulatedArmbandRig()
{
    handler.reset();
    hub.reset();
    // Runs pending deleteLater() calls now, as they would otherwise wait for an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool SimulatedArmbandRig::waitForModes(const std::string& fields)
{
    return dongle
        ->waitForLine(
            [&](const std::string& line) {
                return line.rfind("MODE 0 ", 0) == 0 && line.find(fields) != std::string::npos;
            },
            kArmbandWait)
        .has_value();
}

} // namespace shelltest
