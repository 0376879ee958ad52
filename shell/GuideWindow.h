#pragma once

#include "bridge/control/VavEventRequester.h"
#include "bridge/modes/VavModeRequester.h"
#include "services/QmlViewTypeWidget.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

class FirmwareUpdater;
class FistPullDownGestureDetector;
class FistTwistGestureDetector;
class GuideDataRecorder;
class GuideWindowWrapper;
class IUserInfo;
class QMessageBox;
class PitchMappingGestureDetector;
class PositionPointerController;
class PreferencesMouseMoverParameterSource;
class QHub;
class QVav;
class Trainer;
class UsbDetector;
class VavIdState;
class VavModeInterpreter;
class VersionMonitor;
class VezUrezoraUsageReporter;

// The getting-started guide (guide.qml): pairing a new armband by the MAC
// printed on it, naming and registering it, syncing, the standard poses, and
// the shorter guides for presentations and for the menu, mouse and keyboard.
//
// While it is open it wants the armband's events (priority 6; the
// application adds it to the event distributor on started() and removes it
// on completed()) and asks for RMS/MPF and all IMU data with the classifier on
// for its own armband (priority 2). It records what the user does in it for
// data collection.
//
// Pairing state: 0 nothing entered; 1 MAC and name known, waiting for the
// armband; 2 the armband attached, its name not yet written (an armband that
// dropped its link is named once it connects again); 3 named; 4 set up.
//
// The window deletes itself once closed. Main thread only; the collaborators
// (not owned) outlive it.
class GuideWindow : public QmlViewTypeWidget, public VavModeRequester, public VavEventRequester {
    Q_OBJECT

public:
    static constexpr int kEventPriority = 6;
    static constexpr int kModePriority = 2;
    static constexpr int kMaxNameLength = 20;
    // How long the guide waits for an armband at the address typed before
    // it says that none answered (it still takes the armband if it comes).
    static constexpr std::chrono::milliseconds kNoAnswerTimeout{20000};

    // `usageReporter` may be null (nothing reported). `userInfo` gives the
    // user's name for the proposed armband name; null: the system's.
    // `noAnswerTimeout` is shorter only in tests.
    GuideWindow(QHub& hub, UsbDetector& usbDetector, VersionMonitor& versionMonitor,
                VezUrezoraUsageReporter* usageReporter, Trainer& trainer, VavModeInterpreter& modeInterpreter,
                const IUserInfo* userInfo = nullptr, std::chrono::milliseconds noAnswerTimeout = kNoAnswerTimeout);
    ~GuideWindow() override;

    GuideWindowWrapper& wrapper() const { return *wrapper_; }

    // Shows the guide from its start: with the pairing pages when no armband
    // is paired, else over the preferred armband. A GuideContent::ContentType.
    void showGuide(uint contentType);

    // Whether the QML shows its last page ("completed").
    bool isCompleted() const;
    // Whether the guide was last shown with the pairing pages.
    bool includePairing() const { return includePairing_; }
    uint state() const { return state_; }
    std::uint64_t macAddress() const { return macAddress_; }
    QString name() const { return name_; }
    // The armband the guide works with; null when none.
    QVav* vav() const;
    bool windowFocused() const { return windowFocused_; }
    // Whether the armband the guide works with is there to be used: known,
    // connected, and reached through a dongle that is plugged in.
    bool armbandConnected() const { return armbandConnected_; }
    QString defaultName() const { return defaultName_; }
    // Whether a registration service is set up (VAV_CONNECT_SERVICES_URL,
    // read when the guide is made). Without one no registration request is
    // made.
    bool registrationServiceSet() const { return registrationServiceSet_; }

    GuideDataRecorder& recorder() const { return *recorder_; }
    FirmwareUpdater& firmwareUpdater() const { return *firmwareUpdater_; }
    VavIdState& vavIdState() const { return *vavIdState_; }

    // Closing before the armband is set up asks first.
    bool refuseClose() override;

    int priority(QVav* vav) const override;
    unsigned emgMode(QVav* vav) const override;
    std::uint16_t emgModeParameter(QVav* vav) const override;
    unsigned imuMode(QVav* vav) const override;
    bool allowSleep(QVav* vav) const override;
    bool classifierEnabled(QVav* vav) const override;
    bool logEnabled(QVav* vav) const override;

    int priority() const override;

Q_SIGNALS:
    void started();
    void completed();

private Q_SLOTS:
    // Takes the window title from the QML root's "title".
    void showTitle();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class GuideWindowWrapper;

    // The wrapper's invokables.
    void setMacAddressText(const QString& text);
    void setEnteredName(const QString& name);
    uint registrationState() const;
    bool registrationServiceAnswered() const;
    void checkIsRegistered();
    void registerVav(const QString& email, bool subscribedToMarketing);
    void registrationSkipped();
    void closeGuide();

    void attachStep();
    void attachByMacWhenHostConnected();
    void setState(uint state);
    // The state's entry action, which may move on to the next state.
    void enterState(uint state);
    // Takes up the armband the guide is about once it is there again: the
    // preferred one when the guide opened without pairing, the one set up by
    // it otherwise (a hub reset replaces every armband's object).
    void followActiveArmband();
    void setVav(QVav* vav);
    void updateArmbandConnected();
    void onHostConnectionStateChanged(bool connected);
    void onAttached(QVav& vav);
    void onQmlCompleted();
    void runCloseSteps();
    void record(const char* event);
    std::string macText() const;

    QHub& hub_;
    VavModeInterpreter& modeInterpreter_;
    VezUrezoraUsageReporter* usageReporter_;
    GuideWindowWrapper* wrapper_;
    GuideDataRecorder* recorder_;
    FirmwareUpdater* firmwareUpdater_;
    VavIdState* vavIdState_;
    std::unique_ptr<PreferencesMouseMoverParameterSource> mouseMoverParameters_;
    PositionPointerController* pointerMover_;
    FistTwistGestureDetector* fistTwistDetector_;
    FistPullDownGestureDetector* fistPullDownDetector_;
    PitchMappingGestureDetector* pitchMappingDetector_;
    QPointer<QVav> vav_;
    // The close question while it is open.
    QPointer<QMessageBox> question_;
    QString defaultName_;
    std::uint64_t macAddress_ = 0;
    QString name_;
    // The name last written to the armband.
    QString writtenName_;
    uint state_ = 0;
    bool windowFocused_ = false;
    bool includePairing_ = false;
    bool closing_ = false;
    bool armbandConnected_ = false;
    const bool registrationServiceSet_;
    // The armband whose link comings and goings update armbandConnected_.
    QPointer<QVav> linkedVav_;
    QMetaObject::Connection armbandLinkUp_;
    QMetaObject::Connection armbandLinkDown_;
};
