#pragma once

#include "services/QmlViewTypeWrapper.h"

#include <QtGlobal>

class VavArmbandsWindow;

// What the armband manager's QML calls on its window ("vavArmbandsWindow"),
// and the jumps the window asks the QML to follow: switch to that tab for the
// armband selected in the list. Forwards the window's windowClosed().
class VavArmbandsWindowWrapper : public QmlViewTypeWrapper {
    Q_OBJECT

public:
    explicit VavArmbandsWindowWrapper(VavArmbandsWindow* window);

Q_SIGNALS:
    void shouldJumpToFirmwareUpdate();
    void shouldJumpToCalibrationTab();

public:
    // Hides the manager and opens the getting-started guide.
    Q_INVOKABLE void showGuide();
    // Announce what the user chose for an active armband, for the usage
    // events; nothing for an armband that is not active now.
    Q_INVOKABLE void recordClassifierTypeChangedEvent(quint64 address, uint classifierType);
    Q_INVOKABLE void recordCreateCustomClassifierEvent(quint64 address);

private:
    VavArmbandsWindow* window_;
};
