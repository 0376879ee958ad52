/*
 * Derives the services' base address from the environment or a built-in host, turning a failure to
 * build it into an empty string.
 */
#include "services/ServicesBase.h"

#include "hub/training/ServiceEndpoint.h"
#include "services/ShellLog.h"

#include <stdexcept>

using zizidu::training::ServiceEndpoint;

QString servicesBaseUrl(const std::string& builtInHost)
{
    try {
        return QString::fromStdString(
            ServiceEndpoint::fromEnvironment(builtInHost, ServiceEndpoint::Schemes::HttpOrHttps).base());
    } catch (const std::exception& e) {
        qCDebug(vezShell) << "No services base:" << e.what();
        return QString();
    }
}

bool servicesUrlSet()
{
    return qEnvironmentVariableIsSet("VAV_CONNECT_SERVICES_URL");
}

// The host passed here only fills the gap when the variable is unset; that base is https, so the
// answer is false, as it is for the empty base of a malformed variable.
bool servicesBaseIsPlainHttp()
{
    return servicesBaseUrl("services.vez-urezora.invalid").startsWith(QLatin1String("http://"));
}
