#include "shell/StartupChain.h"

bool ensureDongle(const StartupSteps& steps)
{
    while (!steps.resetHub()) {
        if (!steps.askRetryDongle()) {
            steps.exit(1);
            return false;
        }
    }
    return true;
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
