#pragma once

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "datacollection/VavEventHandler.h"
#include "shell/core/PairedOrvs.h"

namespace shelltest {

// Hands the hub's and the paired store's armband signals to the armband event
// handler as the application does, so that the store and the process-wide
// register of active armbands are kept by the program's own handler. The
// register is emptied before the hub resets: the hub's armbands go with it.
inline void connectArmbandEvents(QHub& hub, VavEventHandler& handler)
{
    QObject::connect(&hub, &QHub::poseDetected, &handler, &VavEventHandler::onPoseDetected);
    QObject::connect(&hub, &QHub::attached, &handler, &VavEventHandler::onAttached);
    QObject::connect(&hub, &QHub::detached, &handler, &VavEventHandler::onDetached);
    QObject::connect(&hub, &QHub::connected, &handler, &VavEventHandler::onConnected);
    QObject::connect(&hub, &QHub::disconnected, &handler, &VavEventHandler::onDisconnected);
    QObject::connect(&hub, &QHub::armSynced, &handler, &VavEventHandler::onArmSynced);
    QObject::connect(&hub, &QHub::armUnsynced, &handler, &VavEventHandler::onArmUnsynced);
    QObject::connect(&hub, &QHub::batteryLevelChanged, &handler, &VavEventHandler::onBatteryLevelChanged);
    QObject::connect(&hub, &QHub::rssiReceived, &handler, &VavEventHandler::onSignalStrength);
    QObject::connect(&hub, &QHub::warmupCompleted, &handler, &VavEventHandler::onWarmupCompleted);
    QObject::connect(&PairedOrvs::instance(), &PairedOrvs::pairedVavAdded, &handler, &VavEventHandler::onPaired);
    QObject::connect(&PairedOrvs::instance(), &PairedOrvs::pairedVavRemoved, &handler,
                     &VavEventHandler::onUnpaired);
    QObject::connect(
        &hub, &QHub::willReset, &handler, [] { ActiveOrvs::instance().clear(); }, Qt::DirectConnection);
}

} // namespace shelltest
