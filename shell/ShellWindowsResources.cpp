/*
 * Registers the resources of the apps, the overlay and the shell's windows.
 */
#include "shell/ShellWindowsResources.h"

#include "apps/AppsResources.h"
#include "apps/MenuOverlayResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initShellWindowsQml()
{
    Q_INIT_RESOURCE(shell_windows);
}

void initShellWindowsResources()
{
    initAppsResources();
    initMenuOverlayResources();
    // A local static is initialised once, so repeated calls skip this registration.
    static const bool done = (initShellWindowsQml(), true);
    (void)done;
}
