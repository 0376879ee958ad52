#pragma once

#include "bridge/agents/IConnectorLoader.h"
#include "scripting/ScriptLimits.h"

class ActiveOrvs;
class IConsoleLineSink;
class IPointerController;
class ISystemMouse;
class ISystemOverlay;

// The connector loader the program gives the agent manager: connector files
// become control schemes that share the console and the script API's
// collaborators. None is owned; all outlive the schemes. Any may be null.
class ControlSchemeLoader : public IConnectorLoader {
public:
    struct Services {
        IConsoleLineSink* console = nullptr;
        ISystemOverlay* systemOverlay = nullptr;
        ISystemMouse* systemMouse = nullptr;
        IPointerController* presentationPointer = nullptr;
        IPointerController* mousePointer = nullptr;
        // Null: the process's register of armbands.
        ActiveOrvs* orvs = nullptr;
        // Of every connector's script state.
        ScriptLimits limits;
    };

    explicit ControlSchemeLoader(const Services& services);

    std::unique_ptr<IConnectorAgent> loadConnector(const QByteArray& bytes, const QString& path) override;
    std::unique_ptr<IConnectorAgent> unloadedConnector(const QString& path, const QString& problem) override;
    void removeConnectorSettings(const QString& scriptId) override;

private:
    Services services_;
};
