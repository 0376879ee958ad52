#include "shell/StartupChain.h"

bool ensureDongle(const StartupSteps& steps)
{
    if (steps.resetHub() || steps.dongleDialog(steps.resetHub))
        return true;
    steps.exit(1);
    return false;
}

bool runStartup(const StartupSteps& steps)
{
    const std::optional<QString> serverError = steps.startServer();
    if (serverError) {
        steps.showStartupError(*serverError);
        steps.exit(1);
        return false;
    }
    if (!ensureDongle(steps))
        return false;
    steps.showLaunchWindow();
    if (steps.afterStartup)
        steps.afterStartup();
    return true;
}
