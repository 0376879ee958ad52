#include "tests/services/StoreTestSupport.h"

#include "services/Preferences.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace storetest {

void setNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vav Store Test Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Store Test"));
}

void freshSettings()
{
    // Removed when the test program ends; children inherit the variable.
    static QTemporaryDir root;
    static const bool prepared = [] {
        qputenv("XDG_CONFIG_HOME", (root.path() + "/config").toUtf8());
        setNames();
        return true;
    }();
    (void)prepared;
    QSettings().clear();
    Preferences::instance().reread();
}

} // namespace storetest
