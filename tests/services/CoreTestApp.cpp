/*
 * The order inside the initializer matters: the folders and environment variables must be in place
 * before the QApplication is constructed, because Qt picks its platform plugin from the
 * environment at that point.
 */
#include "tests/services/CoreTestApp.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

QApplication& coreTestApp()
{
    // Static, so the folder outlasts this call; QTemporaryDir deletes it when destroyed.
    static QTemporaryDir home;
    // QApplication keeps a reference to argc and uses argv throughout its life, so neither may be
    // a plain local.
    static int argc = 1;
    static char name[] = "shell-core-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        const QByteArray root = QFile::encodeName(home.path());
        QDir().mkpath(home.path() + QStringLiteral("/config"));
        QDir().mkpath(home.path() + QStringLiteral("/runtime"));
        QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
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
