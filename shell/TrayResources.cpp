#include "shell/TrayResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initTrayQrc()
{
    Q_INIT_RESOURCE(tray);
}

void initTrayResources()
{
    static const bool done = (initTrayQrc(), true);
    (void)done;
}
