/*
 * Runs start-up as a chain of injected steps: server, dongle, launch window, then the optional
 * follow-up. Separately, buildAndRun() guards the making of the application object and turns an
 * exception there into a reported failure and an exit code.
 */
#include "shell/StartupChain.h"

#include <QCoreApplication>

#include <exception>
#include <utility>

// Has three ends: a dongle found gives true; a failure, even one for which the dialog returned
// true, shows the error box and exits; giving up in the dialog exits without a further box.
bool ensureDongle(const StartupSteps& steps)
{
    std::optional<QString> failure;
    const auto reset = [&] {
        HubReset result = steps.resetHub();
        if (!result.found && result.failure)
            failure = std::move(result.failure);
        return result.found;
    };
    // A failure ends the dongle box's retries as a found dongle would.
    if (reset() || (!failure && steps.dongleDialog([&] { return reset() || failure.has_value(); }) && !failure))
        return true;
    if (failure)
        steps.showStartupError(*failure);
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

int buildAndRun(const std::function<std::unique_ptr<QCoreApplication>()>& build,
                const std::function<int(QCoreApplication&)>& run,
                const std::function<int(const QString& reason)>& reportFailure)
{
    QString failure;
    {
        std::unique_ptr<QCoreApplication> application;
        try {
            application = build();
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        } catch (...) {
            failure = QStringLiteral("an unknown error");
        }
        // Outside the try block, so an exception from run() is not caught here.
        if (application)
            return run(*application);
    }
    // Covers a build() that returned null and an exception with empty text.
    if (failure.isEmpty())
        failure = QStringLiteral("the application could not be made");
    return reportFailure(failure);
}
