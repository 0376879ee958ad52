/*
 * Sets up the Qt environment shared by the data-collection tests and runs its event loop for them.
 * The first dataTestApp() call prepares a temporary home and the environment variables, then makes
 * the one QApplication; later calls return the same object. waitFor() makes sure it exists and
 * then processes events until a condition holds, and saveAndWait() builds on that to turn the
 * writer's callback-based save into a plain call.
 */
#include "tests/datacollection/DataCollectionTestApp.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace datatest {

namespace {
// Made on first use, so the folder exists whichever test asks first, and removed when the static
// is destroyed at exit.
QTemporaryDir& home()
{
    static QTemporaryDir dir;
    return dir;
}
} // namespace

QApplication& dataTestApp()
{
    // QApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // must be static rather than locals.
    static int argc = 1;
    static char name[] = "datacollection-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        const QByteArray root = QFile::encodeName(home().path());
        QDir().mkpath(home().path() + QStringLiteral("/config"));
        // The variables must be set before the QApplication is constructed, because Qt picks its
        // platform plugin there.
        setenv("HOME", root.constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Recorders live in QML windows; no GL is needed to show one here.
        setenv("QT_QUICK_BACKEND", "software", 1);
        auto* made = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Virovov Labs"));
        QCoreApplication::setApplicationName(QStringLiteral("Vez Urezora"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
        return made;
    }();
    return *app;
}

QString testHome()
{
    dataTestApp();
    return home().path();
}

} // namespace datatest

#include "tests/datacollection/WriterTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace datatest {

// Events are processed on the calling thread, so done() may depend on timers and queued calls of
// that thread. The condition is tested before the time, so one that already holds succeeds even
// with a zero timeout.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    dataTestApp();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // One last look, as the condition may have come true since the loop tested it.
        if (timer.elapsed() > timeout.count())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

DataCollectionWriter::SaveResult saveAndWait(DataCollectionWriter& writer, const QString& directory)
{
    bool finished = false;
    DataCollectionWriter::SaveResult outcome;
    writer.openCollectionFile(directory, [&](const DataCollectionWriter::SaveResult& result) {
        outcome = result;
        finished = true;
    });
    if (!waitFor([&] { return finished; }))
        return {false, QStringLiteral("<the save never finished>")};
    return outcome;
}

} // namespace datatest

#if defined(VAV_TSAN) && defined(VAV_TSAN_SUPPRESSIONS)
// Qt is not instrumented; the bridge tests' suppressions say what that
// means. Weak: other test support names the same file.
extern "C" __attribute__((weak)) const char* __tsan_default_options()
{
    // Adjacent literals are joined by the compiler, so the macro must expand to a quoted string.
    return "suppressions=" VAV_TSAN_SUPPRESSIONS;
}
#endif
