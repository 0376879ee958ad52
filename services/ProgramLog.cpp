/*
 * Passes log messages on to the handler that was installed before, after dropping Qt's runtime
 * folder warnings or relabelling them as debug lines.
 */
#include "services/ProgramLog.h"

#include "services/ServicesBase.h"
#include "services/ShellLog.h"

#include <QLoggingCategory>
#include <QString>

namespace {

QtMessageHandler previousHandler = nullptr;

bool aboutRuntimeFolder(const QString& message)
{
    return message.startsWith(QLatin1String("QStandardPaths: "))
        && (message.contains(QLatin1String("XDG_RUNTIME_DIR")) || message.contains(QLatin1String("runtime directory")));
}

void programMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && aboutRuntimeFolder(message)) {
        // Category rules act before a message reaches a handler and see it as a warning, so the
        // debug switch of vezShell is asked here.
        if (!vezShell().isDebugEnabled())
            return;
        type = QtDebugMsg;
    }
    if (previousHandler != nullptr)
        previousHandler(type, context, message);
}

} // namespace

void setUpProgramLog()
{
    QLoggingCategory::setFilterRules(QStringLiteral("vez.*.debug=false"));
    // The old handler is kept for forwarding. A second call would store programMessage as its own
    // predecessor, and it would then call itself without end.
    previousHandler = qInstallMessageHandler(programMessage);
}

void noteServicesUrl()
{
    if (servicesUrlSet())
        return;
    qCInfo(vezShell).noquote()
        << "No services URL: usage events, device registration and the version and update checks stay on this "
           "machine. To send them to a server of your own, set VAV_CONNECT_SERVICES_URL=http://<host>:<port>.";
}
