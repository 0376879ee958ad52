// The program's entry point: the first start of a user's session becomes the
// tray application; any further start hands its connector file over to it and
// exits 1.
#include "apps/AppsQmlTypes.h"
#include "shell/App.h"
#include "shell/ShellWindowsQmlTypes.h"
#include "services/InstallScriptApp.h"
#include "services/ProgramLog.h"
#include "services/QmlPoseConstants.h"
#include "services/platform/FileLock.h"
#include "services/platform/RuntimePaths.h"
#include "services/platform/SharedMemoryHandOffChannel.h"
#include "services/platform/TerminationSignals.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    setUpProgramLog();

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
    // point of App's life: one that comes before App runs its loop waits for
    // it, one during the teardown is ignored. Only a second start is left to
    // die of them.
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

    int exitCode;
    {
        App app(argc, argv);
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, &QCoreApplication::quit);
        termination.watch();
        exitCode = app.exec();
        termination.unwatch();
    }
    // The block and the lock go only now: a new first start while App was
    // still tearing down would have found the old block in use.
    return exitCode;
}
