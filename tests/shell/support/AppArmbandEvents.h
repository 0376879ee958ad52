#pragma once

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "datacollection/VavEventHandler.h"
#include "services/PairedOrvs.h"

namespace shelltest {

// Hands the hub's and the paired store's armband signals to the armband event
// handler as the application does, so that the store and the process-wide
// register of active armbands are kept by the program's own handler. The
// register is emptied before the hub resets: the hub's armbands go with it.
inline void connectArmbandEvents(QHub& hub, VavEventHandler& handler)
{
    handler.listenTo(hub);
    QObject::connect(
        &hub, &QHub::willReset, &handler, [] { ActiveOrvs::instance().clear(); }, Qt::DirectConnection);
}

} // namespace shelltest
