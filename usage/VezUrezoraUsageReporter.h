#pragma once

#include "bridge/services/IScriptUsageReporter.h"
#include "usage/PreferenceValues.h"
#include "usage/UsageEventRecorder.h"
#include "hub/vav/Enums.h"
#include "hub/vav/FirmwareVersion.h"

#include <QColor>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

class ReporterInterface;

// What the presenter app did on an armband gesture ("PresentationAction").
enum class PresentationAction { AdvanceBuildStep, RetractBuildStep, LockPointer, ShowPointer, HidePointer, ZoomIn, ZoomOut };

// The usage events of the application: one method per event, each stamping
// the current time and handing the event to the recorder, which drops it
// while data collection is off and otherwise posts it (asynchronously, but
// for the exit event). Armband events take the MAC text ("66-55-44-33-22-11")
// and the firmware text ("1.5.19.2") first. Values arrive as texts where the
// event carries a name (the pose's script name, a connector's id).
//
// Threads: every method may be called from any thread (the SDK server's
// client events arrive on its I/O thread); the object must outlive callers.
class VezUrezoraUsageReporter : public QObject, public IScriptUsageReporter {
    Q_OBJECT

public:
    // Fills data members after "macAddress" (and "firmwareVersion").
    using DataFiller = std::function<void(picojson::object& data)>;
    // Per armband MAC text: its two overlay preferences by key.
    using VavPreferenceMap = std::unordered_map<std::string, std::map<std::string, bool>>;

    // The identity of this run is read from the system (QSysInfo, the
    // application version, a fresh session id); the echo goes to stdout.
    VezUrezoraUsageReporter(ReporterInterface* reporter, const std::string& uuid, bool enabled,
                            QObject* parent = nullptr);
    // With a given identity and echo stream (tests, benchmarks).
    VezUrezoraUsageReporter(ReporterInterface* reporter, const std::string& uuid, bool enabled,
                            const UsageContext& context, std::ostream* out, QObject* parent = nullptr);

    UsageEventRecorder& recorder() { return recorder_; }
    void setEnabled(bool enabled) { recorder_.setEnabled(enabled); }
    bool isEnabled() const { return recorder_.isEnabled(); }

    // The data-collection preference changed: the change itself is posted
    // even when it switches collection off, and is the first event posted
    // when it switches it on.
    void applyAllowDataCollectionChange(bool allowed);

    // Preferences.
    void reportAllowDataCollectionPrefChanged(bool value);
    void reportAppPreferences(const PreferenceValues& values);
    void reportVavPreferences(const VavPreferenceMap& perArmband);
    void reportHideOverlayWhenLockedPrefChanged(const std::string& mac, bool value);
    void reportShowVavGesturesPrefChanged(const std::string& mac, bool value);
    void reportQuickLaunchMenuEnabledPrefChanged(bool value);
    Q_INVOKABLE void reportPointerAccelerationPrefChanged(float value);
    Q_INVOKABLE void reportPointerSensitivityPrefChanged(float value);
    Q_INVOKABLE void reportPresentationEnablePointerPrefChanged(bool value);
    Q_INVOKABLE void reportPresentationEnableZoomPrefChanged(bool value);
    Q_INVOKABLE void reportPresentationPointerColorPrefChanged(const QColor& color);

    // The application and its surroundings. The exit event is posted on the
    // calling thread and returns within the poster's short blocking limit.
    void reportApplicationExit();
    void reportSystemScreenCount(int numScreens);
    void reportClientConnectionChanged(const std::string& clientAppId, bool connected);
    void reportScriptActiveChanged(const QString& scriptId, bool active) override;
    void reportScriptLoadedChanged(const QString& scriptId, bool loaded) override;
    void reportEmbeddedAgentActiveChanged(const std::string& agentId, bool active);
    void reportKeyboardMapperExport(const std::string& modelJson);

    // Presentations. `application` is the presenter's active-application
    // value; `qtKey` a Qt::Key, `qtButton` a Qt::MouseButton.
    void reportFocusedApplicationChanged(int application);
    void reportPresentationManualKeyInput(int qtKey);
    void reportPresentationManualMouseInput(int qtButton);
    void reportPresentationAction(const std::string& mac, const std::string& firmware, PresentationAction action);

    // The guide's registration step.
    void reportVavIdRegistration(const std::string& mac);
    void reportVavIdRegistrationSkipped(const std::string& mac);

    // The quick-launch menu and the gesture overlay.
    void reportQuickLaunchMenuInteractionBegan(const std::string& mac, const std::string& firmware, bool opening);
    void reportQuickLaunchMenuInteractionCompleted(const std::string& mac, const std::string& firmware, bool opening,
                                                   bool success);
    void reportQuickLaunchMenuTabHintAppearanceChanged(const std::string& mac, const std::string& firmware,
                                                       bool visible);
    void reportQuickLaunchMenuApplicationEnabledStateChanged(const std::string& mac, const std::string& firmware,
                                                             const std::string& application, bool enabled);
    void reportWarmupUnsyncButtonClicked(const std::string& mac, const std::string& firmware);

    // Armband events. `classifierType` 0 built-in, 1 custom (other values
    // leave the key out).
    void reportAttachedVav(const std::string& mac, const std::string& firmware);
    void reportActiveClassifier(const std::string& mac, const std::string& firmware, int classifierType);
    void reportConnectedVav(const std::string& mac, const std::string& firmware);
    void reportDisconnectedVav(const std::string& mac, const std::string& firmware);
    void reportDetachedVav(const std::string& mac, const std::string& firmware);
    void reportSyncedVav(const std::string& mac, const std::string& firmware, vav::Arm arm, vav::XDirection xDirection,
                         float rotation, vav::WarmupState warmupState);
    void reportUnsyncedVav(const std::string& mac, const std::string& firmware);
    void reportWarmupCompleted(const std::string& mac, const std::string& firmware, vav::WarmupResult result);
    void reportBatteryLevelChanged(const std::string& mac, const std::string& firmware, std::int8_t level);
    void reportVavSignalStrength(const std::string& mac, const std::string& firmware, std::int8_t rssi);
    void reportPoseDetected(const std::string& mac, const std::string& firmware, const std::string& poseName);
    void reportClassifierChanged(const std::string& mac, const std::string& firmware, int classifierType);
    void reportCreateCustomClassifier(const std::string& mac, const std::string& firmware);
    // From the paired store's signals: the values are formatted here.
    void reportPairedVav(std::uint64_t mac, const vav::FirmwareVersion& firmware);
    void reportUnpairedVav(std::uint64_t mac, const vav::FirmwareVersion& firmware);

    // The shared armband forms: data {"firmwareVersion", "macAddress"} (or
    // "macAddress" alone), then whatever `fill` adds; posted asynchronously.
    void reportArmbandEvent(const std::string& eventName, const std::string& mac, const std::string& firmware,
                            const DataFiller& fill);
    void reportArmbandAddressEvent(const std::string& eventName, const std::string& mac, const DataFiller& fill);
    void reportArmbandPlainEvent(const std::string& eventName, const std::string& mac, const std::string& firmware);
    void reportArmbandAddressPlainEvent(const std::string& eventName, const std::string& mac);

private:
    void report(const std::string& eventName, picojson::object data);

    UsageEventRecorder recorder_;
};
