#pragma once

#include "bridge/platform/GlobalInputObserver.h"

#include <string>

class QSocketNotifier;
struct _XDisplay;

// GlobalInputObserver on X11: raw key and button presses (XInput 2) selected
// on the root window for all master devices, on a private connection that a
// socket notifier reads on the main thread. Raw events are copies: the
// application in front still gets every event, and nothing is grabbed.
// Events injected through XTest arrive as well.
//
// stop() closes the connection; call it (or destroy the observer) while the
// X server still runs.
class X11GlobalInputObserver : public GlobalInputObserver {
    Q_OBJECT

public:
    // An empty name means $DISPLAY.
    explicit X11GlobalInputObserver(std::string displayName = {}, QObject* parent = nullptr);
    ~X11GlobalInputObserver() override;

    bool start() override;
    void stop() override;
    bool isObserving() const override { return display_ != nullptr; }

    // The Qt key the observer reports for an X keysym, and the Qt button for
    // an X button number (0 for buttons that are not reported: the wheel).
    static int qtKeyOf(unsigned long keysym);
    static int qtButtonOf(int xButton);

private:
    void readEvents();

    std::string displayName_;
    _XDisplay* display_ = nullptr;
    int opcode_ = 0;
    QSocketNotifier* notifier_ = nullptr;
};
