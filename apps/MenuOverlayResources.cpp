#include "apps/MenuOverlayResources.h"

#include "services/ShellResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initMenuOverlayQml()
{
    Q_INIT_RESOURCE(menu_overlay);
}

void initMenuOverlayResources()
{
    static const bool done = (initShellResources(), initMenuOverlayQml(), true);
    (void)done;
}
