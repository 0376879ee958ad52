/*
 * Delivers the answer as it stood when check was called, not at delivery.
 */
#include "services/platform/ScriptedUpdateChecker.h"

#include <QTimer>

void ScriptedUpdateChecker::check(std::function<void(const UpdateCheckResult&)> done)
{
    ++checks;
    const UpdateCheckResult result = answer;
    QTimer::singleShot(0, this, [done, result]() { done(result); });
}
