#pragma once

#include <QString>

// The questions and messages of connector management. The shell shows them as
// modal message boxes and a file dialog without parent; tests script them.
class IConnectorPrompts {
public:
    virtual ~IConnectorPrompts() = default;
    // A question with a "Cancel" button and an accept button (the default)
    // labelled `acceptLabel`; true only when the accept button was chosen.
    virtual bool askQuestion(const QString& text, const QString& acceptLabel) = 0;
    virtual void showCriticalError(const QString& title, const QString& text) = 0;
    // The file the user picked, or empty.
    virtual QString chooseFile(const QString& caption, const QString& directory, const QString& filter) = 0;
};
