#include "tests/datacollection/DataCollectionTestApp.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace datatest {

namespace {
QTemporaryDir& home()
{
    static QTemporaryDir dir;
    return dir;
}
} // namespace

QApplication& dataTestApp()
{
    static int argc = 1;
    static char name[] = "datacollection-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        const QByteArray root = QFile::encodeName(home().path());
        QDir().mkpath(home().path() + QStringLiteral("/config"));
        setenv("HOME", root.constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
