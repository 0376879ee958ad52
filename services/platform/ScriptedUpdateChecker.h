#pragma once

#include "services/IUpdateChecker.h"

#include <QObject>

#include <vector>

// An update checker that answers with whatever the test set, from the event
// loop, and counts the checks.
class ScriptedUpdateChecker : public QObject, public IUpdateChecker {
    Q_OBJECT

public:
    void check(std::function<void(const UpdateCheckResult&)> done) override;

    UpdateCheckResult answer;
    int checks = 0;
};
