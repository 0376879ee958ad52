#pragma once

#include "bridge/agents/IConnectorPrompts.h"

// Connector management's questions as modal message boxes and its file choice
// as a file dialog, all without parent. Main thread only.
class MessageBoxConnectorPrompts : public IConnectorPrompts {
public:
    bool askQuestion(const QString& text, const QString& acceptLabel) override;
    void showCriticalError(const QString& title, const QString& text) override;
    QString chooseFile(const QString& caption, const QString& directory, const QString& filter) override;
};
