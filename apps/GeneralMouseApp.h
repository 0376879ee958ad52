#pragma once

#include "apps/MousePointerController.h"
#include "apps/PreferencesMouseMoverParameterSource.h"
#include "bridge/control/VavEventRequester.h"
#include "bridge/control/ArmbandFollower.h"

#include <QString>

#include <memory>

class IConsoleLineSink;
class IPointerController;
class ISystemMouse;
class ISystemOverlay;
class QControlScheme;
class VezUrezoraUsageReporter;

// Mouse control of the whole desktop from the armband. While it is on, the
// app competes for the armband's events (priority 2) and, while it owns them,
// runs the internal "General Mouse Control" connector, which moves the cursor
// with the arm through the app's own mouse pointer, clicks on a fist or
// fingers spread, scrolls while a wave is held and stops on a double tap.
//
// The scheme exists only once mouse control was turned on; every use of it
// is guarded. A script that cannot be read leaves mouse control off and the
// app unregistered. Main thread only.
class GeneralMouseApp : public ArmbandFollower, public VavEventRequester {
    Q_OBJECT

public:
    static constexpr int kPriority = 2;
    static const char* const kAgentId;
    static const char* const kScriptPath;

    // None is owned; all outlive the app. `scriptPath` is where the internal
    // connector is read from (its resource, unless a test says otherwise).
    GeneralMouseApp(IConsoleLineSink* console, ISystemOverlay* overlay, ISystemMouse* mouse,
                    IPointerController* overlayPointer, VezUrezoraUsageReporter* usageReporter,
                    QString scriptPath = QString::fromLatin1(kScriptPath), QObject* parent = nullptr);
    ~GeneralMouseApp() override;

    void setMouseControlEnabled(bool enabled);
    bool isMouseControlEnabled() const { return enabled_; }

    // The internal connector's scheme; null until mouse control was first on.
    QControlScheme* scheme() const { return scheme_.get(); }
    MousePointerController& mousePointer() { return mousePointer_; }

    int priority() const override;
    void activate() override;
    void deactivate() override;

Q_SIGNALS:
    void mouseControlDisabled();

protected:
    void connectVavSignals() override;

private:
    bool loadScript();
    void report(bool active);

    IConsoleLineSink* console_;
    ISystemOverlay* overlay_;
    ISystemMouse* mouse_;
    IPointerController* overlayPointer_;
    VezUrezoraUsageReporter* usageReporter_;
    QString scriptPath_;
    PreferencesMouseMoverParameterSource parameters_;
    MousePointerController mousePointer_;
    bool enabled_ = false;
    std::unique_ptr<QControlScheme> scheme_;
};
