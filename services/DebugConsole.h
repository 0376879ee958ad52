#pragma once

#include "services/IConsoleLineSink.h"
#include "services/QmlViewTypeWidget.h"

// The window in which connector scripts print. It collects every line from
// construction on and shows itself on output only in developer mode, without
// taking the focus from the program the connector controls.
class DebugConsole : public QmlViewTypeWidget, public IConsoleLineSink {
    Q_OBJECT

public:
    DebugConsole();

    // Hands the line (UTF-8; bad bytes become U+FFFD) to the QML whether or
    // not the window shows.
    void appendLine(const QByteArray& line) override;

private Q_SLOTS:
    void onDeveloperModeChanged();
};
