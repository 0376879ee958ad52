#pragma once

#include "apps/mapper/KeyboardMapperApp.h"
#include "bridge/agents/ControlAgentManager.h"
#include "bridge/control/VavEventDistributor.h"
#include "scripting/ControlSchemeLoader.h"
#include "shell/ControlSchemesWindow.h"
#include "tests/bridge/agents/AgentDoubles.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace shelltest {

// The connector window's world: the agent manager over the real connector
// loader (connector files run in real Lua states), with the keyboard mapper
// as its built-in app (with the shell's mapper window), a test's own foreground window and event distributor,
// and the shell's connector window behind showControlSchemesWindow().
struct ManagerRig {
    ManagerRig();
    ~ManagerRig();

    // Writes a connector file that supports application `app` (its
    // executable name) and names it `appTitle` in first-time hints.
    QString writeConnector(const QString& fileName, const QString& id, const QString& title, const QString& app,
                           const QString& appTitle = QString());
    // Makes `app` the foreground application and lets the manager see it.
    void bringToFront(const char* app);

    QTemporaryDir files;
    ControlSchemeLoader loader{ControlSchemeLoader::Services{}};
    agenttest::ScriptedPrompts prompts;
    agenttest::FakeForegroundProbe probe;
    agenttest::RecordingTray tray;
    VavEventDistributor distributor;
    // Opens its window as the shell's mapper does.
    KeyboardMapperApp mapper;
    std::unique_ptr<ControlAgentManager> manager;
    // Made by the first showControlSchemesWindow(); goes before the manager.
    std::unique_ptr<ControlSchemesWindow> window;
};

} // namespace shelltest
