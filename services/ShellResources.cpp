#include "services/ShellResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initShellQml()
{
    Q_INIT_RESOURCE(shell_qml);
}

void initShellResources()
{
    static const bool done = (initShellQml(), true);
    (void)done;
}
