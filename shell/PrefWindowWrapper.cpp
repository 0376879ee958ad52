/*
 * Passes a request to reset the application hints on to ControlAgentManager's static function.
 */
#include "shell/PrefWindowWrapper.h"

#include "bridge/agents/ControlAgentManager.h"

PrefWindowWrapper::PrefWindowWrapper(QObject* window)
    : QmlViewTypeWrapper(window)
{
}

void PrefWindowWrapper::resetHints()
{
    ControlAgentManager::resetFirstTimeAppList();
}
