#include "apps/AppsResources.h"

#include "services/ShellResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initAppsQml()
{
    Q_INIT_RESOURCE(apps_qml);
}

void initAppsResources()
{
    initShellResources();
    static const bool done = (initAppsQml(), true);
    (void)done;
}
