#pragma once

#include "services/QmlViewTypeWidget.h"

class ControlAgentManager;

// The "Application Manager": the built-in apps and the installed connectors
// with their switches, and the connector operations of the manager. Its QML
// loads on the first show and stays for later ones. Must go before the
// manager it shows. Main thread only.
class ControlSchemesWindow : public QmlViewTypeWidget {
    Q_OBJECT

public:
    // The manager holds both agent lists the window shows.
    explicit ControlSchemesWindow(ControlAgentManager& manager);

    void showWindow();
};
