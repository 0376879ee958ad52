#pragma once

#include "services/QmlViewTypeWrapper.h"

#include <QString>

class GuideWindow;

// What the guide's QML calls ("guideWindow"). The QML emits completed() when
// the user reaches the end and showGuide() to move to another guide.
class GuideWindowWrapper : public QmlViewTypeWrapper {
    Q_OBJECT
    Q_PROPERTY(bool completedVavSetup READ completedVavSetup NOTIFY completedVavSetupChanged)
    Q_PROPERTY(bool windowFocused READ windowFocused NOTIFY windowFocusedChanged)
    // The armband the guide works with is connected (through a dongle that
    // is there).
    Q_PROPERTY(bool armbandConnected READ armbandConnected NOTIFY armbandConnectedChanged)
    // A registration service is set up; without one nothing is registered.
    Q_PROPERTY(bool registrationServiceSet READ registrationServiceSet CONSTANT)

public:
    explicit GuideWindowWrapper(GuideWindow* window);

    // The armband is attached, named and set up (pairing state 4).
    bool completedVavSetup() const;
    bool windowFocused() const;
    bool armbandConnected() const;
    bool registrationServiceSet() const;

    // No permission is needed to send input on this desktop: always true.
    Q_INVOKABLE bool askForAccessibilityPerms();
    // The MAC as the user reads it off the armband ("01-00-ee-ff-c0-00");
    // text that is not six hex pairs joined by "-" clears it.
    Q_INVOKABLE void setVavMacAddress(QString macAddress);
    Q_INVOKABLE void setEnteredVavName(QString name);
    // A RegistrationState value; Unknown while no MAC is known.
    Q_INVOKABLE uint registrationState();
    // Whether the service answered the last failed request for the armband
    // (an HTTP error or a reply it could not read) rather than not being
    // reached.
    Q_INVOKABLE bool registrationServiceAnswered();
    Q_INVOKABLE void closeGuide();
    Q_INVOKABLE void checkVavIsRegistered();
    Q_INVOKABLE void registerVav(QString email, bool subscribedToMarketing);
    Q_INVOKABLE void registrationSkipped();

Q_SIGNALS:
    void completedVavSetupChanged();
    void windowFocusedChanged(bool windowFocused);
    void armbandConnectedChanged();
    void closed();
    void completed();
    void registrationStateChanged(uint state);
    void showGuide(uint contentType);

private:
    GuideWindow* window_;
};
