// The program's entry point: the first start of a user's session becomes the
// tray application; any further start hands its connector file over to it and
// exits 1.
#include "apps/AppsQmlTypes.h"
#include "shell/App.h"
#include "shell/ShellWindowsQmlTypes.h"
#include "services/InstallScriptApp.h"
#include "services/LogRateLimiter.h"
#include "services/ProgramLog.h"
#include "services/QmlPoseConstants.h"
#include "services/platform/FileLock.h"
#include "services/platform/PathBytesCodec.h"
#include "services/platform/RuntimePaths.h"
#include "services/platform/SharedMemoryHandOffChannel.h"
#include "services/platform/TerminationSignals.h"

#include "shell/MessageBoxes.h"
#include "shell/StartupChain.h"
#include "services/ShellLog.h"

#include <QApplication>
#include <QDebug>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    // A line repeated many times a second (an X error at every foreground
    // poll) is written ten times a minute, then counted.
    LogRateLimit logLimit;
    setUpProgramLog();
    // File names are bytes: one that is not valid UTF-8 (a connector handed
    // over by a later start, the command line's) survives QString.
    installPathBytesCodec();

    // Per user and session, like the named mutex of other platforms; the
    // kernel lets go of it when this process ends, however it ends.
    QString runtimeError;
    const QString lockPath =
        perUserRuntimePath(QStringLiteral("VezUrezoraMutex"), QStringLiteral(".lock"), &runtimeError);
    FileLock instanceLock(lockPath);
    switch (lockPath.isEmpty() ? FileLock::Result::Failed : instanceLock.tryLock()) {
    case FileLock::Result::Acquired:
        break;
    case FileLock::Result::HeldElsewhere:
        return runSecondInstance(argc, argv);
    case FileLock::Result::Failed:
        // Better two instances than none.
        std::fprintf(stderr, "vez-urezora: cannot tell whether Vez Urezora already runs: %s\n",
                     (lockPath.isEmpty() ? runtimeError : instanceLock.errorString()).toLocal8Bit().constData());
        break;
    }
    noteServicesUrl();

    // A session that ends, or a kill, quits as the tray's Quit does, at any
    // point of App's life, a box of its start-up open or not: one that comes
    // before App exists waits for it, one during the teardown is ignored.
    // Only a second start is left to die of them.
    TerminationSignals termination;

    // Made before anything else, so that a second start during this one's
    // start-up finds the block; the poller in App attaches to it.
    SharedMemoryHandOffChannel handOff;
    if (!handOff.createOrReclaim())
        std::fprintf(stderr, "vez-urezora: connector files from later starts cannot be taken: %s\n",
                     handOff.errorString().toLocal8Bit().constData());

    // Qt Quick renders on the GUI thread.
    qputenv("QSG_RENDER_LOOP", "basic");

    registerShellQmlTypes();
    registerShellWindowsQmlTypes();
    registerAppsQmlTypes();

    // They fix where the settings live and the start-at-login entry's name.
    QCoreApplication::setOrganizationName(QStringLiteral("Virovov Labs"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("virovov.invalid"));
    QCoreApplication::setApplicationName(QStringLiteral("Vez Urezora"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    // The block and the lock go only after App: a new first start while App
    // was still tearing down would have found the old block in use.
    return buildAndRun(
        [&] { return std::make_unique<App>(argc, argv, &termination); },
        [&](QCoreApplication& app) {
            // A request that came while App was being built: the loop ends
            // as soon as it runs, the way Quit ends it.
            if (termination.requested())
                QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
            const int exitCode = app.exec();
            termination.unwatch();
            return exitCode;
        },
        [&](const QString& reason) {
            // The half-built App is gone: the box gets an application of
            // its own.
            QApplication app(argc, argv);
            QObject::connect(&termination, &TerminationSignals::terminationRequested, &app,
                             [] { QCoreApplication::exit(0); });
            // Watched again on this application's event loop.
            termination.unwatch();
            termination.watch();
            qCWarning(vezShell) << "Start-up stopped:" << reason;
            if (!termination.requested())
                showStartupErrorBox(reason);
            termination.unwatch();
            return termination.requested() ? 0 : 1;
        });
}
