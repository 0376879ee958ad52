/*
 * Does its work in the initializer of a function-local static, so the first call sets everything
 * up and later calls change nothing.
 */
#include "tests/bridge/agents/TestDirectories.h"

#include "tests/bridge/support/QtTestApp.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace agenttest {

void prepareTestDirectories()
{
    // Removed when the test program ends.
    static QTemporaryDir root;
    static const bool prepared = [] {
        // Both variables are set before the Qt application is created, so no path is looked up
        // without them.
        qputenv("XDG_CONFIG_HOME", (root.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (root.path() + "/data").toUtf8());
        bridgetest::qtTestApp();
        QCoreApplication::setOrganizationName(QStringLiteral("Vav Test Labs"));
        QCoreApplication::setApplicationName(QStringLiteral("Agents Test"));
        return true;
    }();
    (void)prepared;
}

} // namespace agenttest
