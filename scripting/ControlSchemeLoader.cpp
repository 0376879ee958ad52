/*
 * Hands connector bytes to the scheme factory together with the services stored at construction,
 * so the connectors one loader makes share the same collaborators. A file that could not be loaded
 * still gets an agent, built here directly.
 */
#include "scripting/ControlSchemeLoader.h"

#include "scripting/ControlSchemeFactory.h"
#include "scripting/ControlSchemeSettings.h"
#include "scripting/QControlScheme.h"


ControlSchemeLoader::ControlSchemeLoader(const Services& services)
    : services_(services)
{
}

std::unique_ptr<IConnectorAgent> ControlSchemeLoader::loadConnector(const QByteArray& bytes, const QString& path)
{
    return loadControlSchemeBytes(bytes, path, services_.console, services_.systemOverlay, services_.systemMouse,
                                 services_.presentationPointer, services_.mousePointer, services_.orvs,
                                 services_.limits);
}

std::unique_ptr<IConnectorAgent> ControlSchemeLoader::unloadedConnector(const QString& path, const QString& problem)
{
    // No script and no services are handed over: this scheme gets just the path and the problem
    // text.
    auto scheme = std::make_unique<QControlScheme>();
    scheme->setFilePath(path);
    scheme->setProblem(problem);
    return scheme;
}

void ControlSchemeLoader::removeConnectorSettings(const QString& scriptId)
{
    removeControlSchemeSettings(scriptId);
}
