/*
 * Turns happenings in the application and its armbands into named usage events, each with a small
 * JSON data object. The public methods choose the event name and fill the data; the shared armband
 * forms add the address and, for most armband events, the firmware version. report() then stamps
 * the time and passes the event to recorder_ for posting in the background. The exit event alone
 * goes to the recorder directly, to be sent on the calling thread. Names and texts here are what
 * the receiving service gets, so changing one changes the collected data.
 */
#include "usage/VezUrezoraUsageReporter.h"

#include "bridge/hub/VavValueText.h"
#include "common/EventClock.h"
#include "common/TextForms.h"

#include "usage/UsageLog.h"

#include <iostream>
#include <utility>

namespace {

using picojson::object;
using picojson::value;

// Texts of enumerations in event data; a value without a text is written as
// the empty string.
template <std::size_t N>
std::string textOf(const char* const (&texts)[N], unsigned index)
{
    // A negative enumeration value becomes a very large unsigned index, so this one comparison
    // covers both ends of the table.
    return index < N ? texts[index] : "";
}

// In this and the following tables the position is the numeric value: 0 gives "Right", 1 "Left", 2
// "Unknown". Reordering the enumeration without its table would send wrong texts with no error.
std::string armText(vav::Arm arm)
{
    static const char* const texts[] = {"Right", "Left", "Unknown"};
    return textOf(texts, static_cast<unsigned>(arm));
}

std::string xDirectionText(vav::XDirection direction)
{
    static const char* const texts[] = {"TowardWrist", "TowardElbow", "Unknown"};
    return textOf(texts, static_cast<unsigned>(direction));
}

// Here "Unknown" is value 0, whereas the arm and direction tables have it last.
std::string warmupStateText(vav::WarmupState state)
{
    static const char* const texts[] = {"Unknown", "Cold", "Warm"};
    return textOf(texts, static_cast<unsigned>(state));
}

std::string warmupResultText(vav::WarmupResult result)
{
    static const char* const texts[] = {"Unknown", "Success", "FailedTimeout"};
    return textOf(texts, static_cast<unsigned>(result));
}

// The number indexes the table: 1 gives "Keynote", 8 "LibreOffice Impress", 11 "Okular". From 12
// on, and below 0, the text is empty, which differs from the "Other" that 0 gives.
std::string applicationText(int application)
{
    // 8 to 11 are the presentation programs recognised on Linux.
    static const char* const texts[] = {"Other",         "Keynote",      "Powerpoint",    "Prezi",
                                        "Vez Urezora",   "Google Slides", "Adobe Reader", "Adobe Acrobat",
                                        "LibreOffice Impress", "pdfpc",  "Evince",        "Okular"};
    return application < 0 ? "" : textOf(texts, static_cast<unsigned>(application));
}

// The cases are Qt::Key values. A key outside this list is sent as "OtherKey", so the event does
// not tell which one was pressed.
std::string keyText(int qtKey)
{
    switch (qtKey) {
    case 0x20: return "Space";
    case 0x01000000: return "Escape";
    case 0x01000012: return "LeftArrow";
    case 0x01000013: return "UpArrow";
    case 0x01000014: return "RightArrow";
    case 0x01000015: return "DownArrow";
    default: return "OtherKey";
    }
}

// Values 0 to 6 have a text; an action added to the enumeration needs its text at the same
// position, or it is sent as an empty string.
std::string actionText(PresentationAction action)
{
    static const char* const texts[] = {"AdvanceBuildStep", "RetractBuildStep", "LockPointer", "ShowPointer",
                                        "HidePointer",      "ZoomIn",           "ZoomOut"};
    return textOf(texts, static_cast<unsigned>(action));
}

// For a type other than 0 or 1 no member is added, unlike the enumerations above, which send an
// empty text. A reader of the data sees "classifierType" missing.
void addClassifierType(object& data, int classifierType)
{
    if (classifierType == 0)
        data["classifierType"] = value("BuiltIn");
    else if (classifierType == 1)
        data["classifierType"] = value("Custom");
}

// Makes the data object of an event that has one member. The value is taken by copy so that a
// large one can be moved through.
object single(const char* key, value v)
{
    object data;
    data[key] = std::move(v);
    return data;
}

} // namespace

// Creates a fresh context, and with it a new session id, for each reporter built this way; echoes
// go to standard output.
VezUrezoraUsageReporter::VezUrezoraUsageReporter(ReporterInterface* reporter, const std::string& uuid, bool enabled,
                                                 QObject* parent)
    : VezUrezoraUsageReporter(reporter, uuid, enabled, UsageContext::current(), &std::cout, parent)
{
}

// Takes the context and the echo stream from the caller, so the output can be captured and the
// session id fixed. The stream is kept as a pointer and must outlive this object.
VezUrezoraUsageReporter::VezUrezoraUsageReporter(ReporterInterface* reporter, const std::string& uuid, bool enabled,
                                                 const UsageContext& context, std::ostream* out, QObject* parent)
    : QObject(parent)
    , recorder_(reporter, uuid, enabled, context, out)
{
}

void VezUrezoraUsageReporter::report(const std::string& eventName, picojson::object data)
{
    // The time is taken here, at the moment of reporting, not when the post leaves the queue. The
    // true selects the background post, so callers do not wait for the network.
    recorder_.recordUsageEvent(eventName, std::move(data), true, currentTimeMicros());
}

void VezUrezoraUsageReporter::applyAllowDataCollectionChange(bool allowed)
{
    // Reporting is switched on first so that the change itself is recorded, even when the user has
    // just refused or reporting was off before. Only then does the new choice take effect; with
    // the order reversed, a refusal would be dropped by the recorder's enabled check.
    setEnabled(true);
    reportAllowDataCollectionPrefChanged(allowed);
    setEnabled(allowed);
}

// Preferences.

void VezUrezoraUsageReporter::reportAllowDataCollectionPrefChanged(bool v)
{
    // The parameter is called v because one called value would hide the picojson type that wraps
    // it.
    report("AllowDataCollectionPrefChanged", single("value", value(v)));
}

// Merges the three maps into one flat object under "value". If a key occurs in more than one map,
// the later one wins: texts over floats, floats over booleans.
void VezUrezoraUsageReporter::reportAppPreferences(const PreferenceValues& values)
{
    object preferences;
    for (const auto& entry : values.bools)
        preferences[entry.first] = value(entry.second);
    // The float is widened to double, so 0.1f is sent as about 0.1000000015; a value that is not
    // finite becomes null.
    for (const auto& entry : values.floats)
        preferences[entry.first] = jsonNumber(entry.second);
    for (const auto& entry : values.texts)
        preferences[entry.first] = value(entry.second);
    report("AppPreferences", single("value", value(preferences)));
}

// Nests two levels under "value": the armband's key, then its flags by name. An armband without
// flags still appears, with an empty object.
void VezUrezoraUsageReporter::reportVavPreferences(const VavPreferenceMap& perArmband)
{
    object armbands;
    for (const auto& armband : perArmband) {
        object flags;
        for (const auto& flag : armband.second)
            flags[flag.first] = value(flag.second);
        armbands[armband.first] = value(std::move(flags));
    }
    // Moved, not copied: one entry per paired armband, and there may be
    // thousands.
    report("VavPreferences", single("value", value(std::move(armbands))));
}

// Sent with the address but without a firmware version, as a preference belongs to an armband
// whether or not its firmware is at hand.
void VezUrezoraUsageReporter::reportHideOverlayWhenLockedPrefChanged(const std::string& mac, bool v)
{
    reportArmbandAddressEvent("HideOverlayWhenLockedPrefChanged", mac, [&](object& data) { data["value"] = value(v); });
}

void VezUrezoraUsageReporter::reportShowVavGesturesPrefChanged(const std::string& mac, bool v)
{
    // The name sent has one more "Changed" than the method's name; a pattern that should echo this
    // event must allow for it.
    reportArmbandAddressEvent("ShowVavGesturesChangedPrefChanged", mac,
                              [&](object& data) { data["value"] = value(v); });
}

void VezUrezoraUsageReporter::reportQuickLaunchMenuEnabledPrefChanged(bool v)
{
    report("QuickLaunchMenuEnabledPrefChanged", single("value", value(v)));
}

// A value that is not finite is sent as null, so the event still tells that the preference
// changed.
void VezUrezoraUsageReporter::reportPointerAccelerationPrefChanged(float v)
{
    report("PointerAccelerationPrefChanged", single("value", jsonNumber(v)));
}

void VezUrezoraUsageReporter::reportPointerSensitivityPrefChanged(float v)
{
    report("PointerSensitivityPrefChanged", single("value", jsonNumber(v)));
}

void VezUrezoraUsageReporter::reportPresentationEnablePointerPrefChanged(bool v)
{
    report("PresentationEnablePointerPrefChanged", single("value", value(v)));
}

void VezUrezoraUsageReporter::reportPresentationEnableZoomPrefChanged(bool v)
{
    report("PresentationEnableZoomPrefChanged", single("value", value(v)));
}

void VezUrezoraUsageReporter::reportPresentationPointerColorPrefChanged(const QColor& color)
{
    // QColor::name() gives "#rrggbb", for example "#ff0000" for red; the alpha channel is not part
    // of it.
    report("PresentationPointerColorPrefChanged", single("value", value(color.name().toStdString())));
}

// The application and its surroundings.

void VezUrezoraUsageReporter::reportApplicationExit()
{
    // The false asks for the blocking form: a queued post could be cut off when the process ends
    // and its poster stops. The caller may therefore wait up to the reporter's time limit. The
    // empty object means the event has no "data" member.
    recorder_.recordUsageEvent("VavApplicationExit", object(), false, currentTimeMicros());
}

void VezUrezoraUsageReporter::reportSystemScreenCount(int numScreens)
{
    // picojson keeps numbers as doubles, and an int would fit its bool and its double constructor
    // equally well, so the cast is needed to compile.
    report("SystemScreenCount", single("numScreens", value(static_cast<double>(numScreens))));
}

void VezUrezoraUsageReporter::reportClientConnectionChanged(const std::string& clientAppId, bool connected)
{
    // The flag picks the event name and is not repeated in the data; the script and agent events
    // below work the same way.
    report(connected ? "ClientConnect" : "ClientDisconnect", single("clientAppId", value(clientAppId)));
}

void VezUrezoraUsageReporter::reportScriptActiveChanged(const QString& scriptId, bool active)
{
    report(active ? "ScriptActive" : "ScriptInactive", single("scriptId", value(scriptId.toStdString())));
}

void VezUrezoraUsageReporter::reportScriptLoadedChanged(const QString& scriptId, bool loaded)
{
    report(loaded ? "ScriptLoaded" : "ScriptUnloaded", single("scriptId", value(scriptId.toStdString())));
}

void VezUrezoraUsageReporter::reportEmbeddedAgentActiveChanged(const std::string& agentId, bool active)
{
    report(active ? "EmbeddedAgentActive" : "EmbeddedAgentInactive", single("agentId", value(agentId)));
}

void VezUrezoraUsageReporter::reportKeyboardMapperExport(const std::string& modelJson)
{
    // The model is parsed so that it is embedded as a JSON structure; passed on as text it would
    // arrive as one escaped string.
    value model;
    const std::string error = picojson::parse(model, modelJson);
    if (!error.empty()) {
        // The mapper writes what it exports, so this does not happen; the
        // event still counts the export.
        qCDebug(vezUsage) << "Exported keyboard-mapper model is not JSON:" << error.c_str();
        // Discards whatever the failed parse left behind, so the event carries null and not half a
        // model.
        model = value();
    }
    report("KeyboardMapperExport", single("value", model));
}

// Presentations.

void VezUrezoraUsageReporter::reportFocusedApplicationChanged(int application)
{
    // A number outside the table is still reported, with an empty application text.
    report("FocusedApplicationChanged", single("application", value(applicationText(application))));
}

void VezUrezoraUsageReporter::reportPresentationManualKeyInput(int qtKey)
{
    // Keys and mouse buttons share this event name; the "input" text alone tells them apart.
    report("PresentationManualInput", single("input", value(keyText(qtKey))));
}

void VezUrezoraUsageReporter::reportPresentationManualMouseInput(int qtButton)
{
    // 1 is Qt::LeftButton; the other buttons are not distinguished.
    report("PresentationManualInput", single("input", value(qtButton == 1 ? "LeftClick" : "OtherMouseButton")));
}

void VezUrezoraUsageReporter::reportPresentationAction(const std::string& mac, const std::string& firmware,
                                                       PresentationAction action)
{
    // The filler captures its arguments by reference. That holds because reportArmbandEvent runs
    // it before returning; a filler stored for later would refer to arguments that are gone.
    reportArmbandEvent("PresentationAction", mac, firmware,
                       [&](object& data) { data["action"] = value(actionText(action)); });
}

// The guide's registration step.

void VezUrezoraUsageReporter::reportVavIdRegistration(const std::string& mac)
{
    // The registration events carry only the address, with no firmware version.
    reportArmbandAddressPlainEvent("VavIdRegistration", mac);
}

void VezUrezoraUsageReporter::reportVavIdRegistrationSkipped(const std::string& mac)
{
    reportArmbandAddressPlainEvent("VavIdRegistrationSkipped", mac);
}

// The quick-launch menu and the gesture overlay.

void VezUrezoraUsageReporter::reportQuickLaunchMenuInteractionBegan(const std::string& mac, const std::string& firmware,
                                                                    bool opening)
{
    // "opening" has the same meaning in the Began and Completed events, so the two can be matched
    // up by armband and direction.
    reportArmbandEvent("QuickLaunchMenuInteractionBegan", mac, firmware,
                       [&](object& data) { data["opening"] = value(opening); });
}

void VezUrezoraUsageReporter::reportQuickLaunchMenuInteractionCompleted(const std::string& mac,
                                                                        const std::string& firmware, bool opening,
                                                                        bool success)
{
    // Both flags are sent as given; an unsuccessful interaction is reported too, with "success"
    // false.
    reportArmbandEvent("QuickLaunchMenuInteractionCompleted", mac, firmware, [&](object& data) {
        data["opening"] = value(opening);
        data["success"] = value(success);
    });
}

void VezUrezoraUsageReporter::reportQuickLaunchMenuTabHintAppearanceChanged(const std::string& mac,
                                                                            const std::string& firmware, bool visible)
{
    reportArmbandEvent("QuickLaunchMenuTabHintAppearanceChanged", mac, firmware,
                       [&](object& data) { data["visible"] = value(visible); });
}

void VezUrezoraUsageReporter::reportQuickLaunchMenuApplicationEnabledStateChanged(const std::string& mac,
                                                                                  const std::string& firmware,
                                                                                  const std::string& application,
                                                                                  bool enabled)
{
    // The application is the caller's own text here and does not go through applicationText().
    reportArmbandEvent("QuickLaunchMenuApplicationEnabledStateChanged", mac, firmware, [&](object& data) {
        data["application"] = value(application);
        data["enabled"] = value(enabled);
    });
}

void VezUrezoraUsageReporter::reportWarmupUnsyncButtonClicked(const std::string& mac, const std::string& firmware)
{
    reportArmbandPlainEvent("WarmupUnsyncButtonClicked", mac, firmware);
}

// Armband events.

void VezUrezoraUsageReporter::reportAttachedVav(const std::string& mac, const std::string& firmware)
{
    reportArmbandPlainEvent("AttachedVav", mac, firmware);
}

void VezUrezoraUsageReporter::reportActiveClassifier(const std::string& mac, const std::string& firmware,
                                                     int classifierType)
{
    // Same data as ClassifierChanged; only the event name separates the two.
    reportArmbandEvent("ActiveClassifier", mac, firmware,
                       [&](object& data) { addClassifierType(data, classifierType); });
}

void VezUrezoraUsageReporter::reportConnectedVav(const std::string& mac, const std::string& firmware)
{
    reportArmbandPlainEvent("ConnectedVav", mac, firmware);
}

void VezUrezoraUsageReporter::reportDisconnectedVav(const std::string& mac, const std::string& firmware)
{
    reportArmbandPlainEvent("DisconnectedVav", mac, firmware);
}

void VezUrezoraUsageReporter::reportDetachedVav(const std::string& mac, const std::string& firmware)
{
    reportArmbandPlainEvent("DetachedVav", mac, firmware);
}

void VezUrezoraUsageReporter::reportSyncedVav(const std::string& mac, const std::string& firmware, vav::Arm arm,
                                              vav::XDirection xDirection, float rotation,
                                              vav::WarmupState warmupState)
{
    // The three enumerations go out as texts, so the data does not depend on their numeric values.
    // The rotation becomes null when it is not finite, and the other members are still sent.
    reportArmbandEvent("SyncedVav", mac, firmware, [&](object& data) {
        data["arm"] = value(armText(arm));
        data["xDirection"] = value(xDirectionText(xDirection));
        data["rotation"] = jsonNumber(rotation);
        data["warmupState"] = value(warmupStateText(warmupState));
    });
}

void VezUrezoraUsageReporter::reportUnsyncedVav(const std::string& mac, const std::string& firmware)
{
    reportArmbandPlainEvent("UnsyncedVav", mac, firmware);
}

void VezUrezoraUsageReporter::reportWarmupCompleted(const std::string& mac, const std::string& firmware,
                                                    vav::WarmupResult result)
{
    // A failed warm-up is reported as well; the result text tells the outcomes apart.
    reportArmbandEvent("WarmupCompleted", mac, firmware,
                       [&](object& data) { data["warmupResult"] = value(warmupResultText(result)); });
}

void VezUrezoraUsageReporter::reportBatteryLevelChanged(const std::string& mac, const std::string& firmware,
                                                        std::int8_t level)
{
    // std::int8_t is a character type on common platforms; the cast makes sure that the level is
    // written as a number.
    reportArmbandEvent("BatteryLevelChanged", mac, firmware,
                       [&](object& data) { data["level"] = value(static_cast<double>(level)); });
}

void VezUrezoraUsageReporter::reportVavSignalStrength(const std::string& mac, const std::string& firmware,
                                                      std::int8_t rssi)
{
    // Signal strengths are usually negative, and the signed type keeps them so: -35 is sent as
    // -35.
    reportArmbandEvent("VavSignalStrength", mac, firmware,
                       [&](object& data) { data["rssi"] = value(static_cast<double>(rssi)); });
}

void VezUrezoraUsageReporter::reportPoseDetected(const std::string& mac, const std::string& firmware,
                                                 const std::string& poseName)
{
    // The pose name is passed through as given, without a table or a check against known poses.
    reportArmbandEvent("PoseDetected", mac, firmware, [&](object& data) { data["pose"] = value(poseName); });
}

void VezUrezoraUsageReporter::reportClassifierChanged(const std::string& mac, const std::string& firmware,
                                                      int classifierType)
{
    reportArmbandEvent("ClassifierChanged", mac, firmware,
                       [&](object& data) { addClassifierType(data, classifierType); });
}

void VezUrezoraUsageReporter::reportCreateCustomClassifier(const std::string& mac, const std::string& firmware)
{
    reportArmbandPlainEvent("CreateCustomClassifier", mac, firmware);
}

void VezUrezoraUsageReporter::reportPairedVav(std::uint64_t mac, const vav::FirmwareVersion& firmware)
{
    // Pairing events get the address as a number and the firmware as a structure, so both are
    // turned into text here, the address with "-" between its parts. The other armband methods
    // expect text that is already formatted.
    reportArmbandPlainEvent("PairedVav", formatMacAddress(mac, "-"), formatFirmwareVersion(firmware).toStdString());
}

void VezUrezoraUsageReporter::reportUnpairedVav(std::uint64_t mac, const vav::FirmwareVersion& firmware)
{
    reportArmbandPlainEvent("UnpairedVav", formatMacAddress(mac, "-"), formatFirmwareVersion(firmware).toStdString());
}

// The shared armband forms.

void VezUrezoraUsageReporter::reportArmbandEvent(const std::string& eventName, const std::string& mac,
                                                 const std::string& firmware, const DataFiller& fill)
{
    // The address and firmware go in first and the filler runs last, so a filler that used one of
    // these two keys would replace the value.
    object data;
    data["macAddress"] = value(mac);
    data["firmwareVersion"] = value(firmware);
    // The plain forms pass nullptr, which makes an empty filler; calling it without this check
    // would throw.
    if (fill)
        fill(data);
    report(eventName, std::move(data));
}

void VezUrezoraUsageReporter::reportArmbandAddressEvent(const std::string& eventName, const std::string& mac,
                                                        const DataFiller& fill)
{
    // Same steps as reportArmbandEvent, but without "firmwareVersion", which is left out of the
    // data and not sent as an empty text.
    object data;
    data["macAddress"] = value(mac);
    if (fill)
        fill(data);
    report(eventName, std::move(data));
}

void VezUrezoraUsageReporter::reportArmbandPlainEvent(const std::string& eventName, const std::string& mac,
                                                      const std::string& firmware)
{
    // A null filler leaves the address and the firmware version as the only data.
    reportArmbandEvent(eventName, mac, firmware, nullptr);
}

void VezUrezoraUsageReporter::reportArmbandAddressPlainEvent(const std::string& eventName, const std::string& mac)
{
    reportArmbandAddressEvent(eventName, mac, nullptr);
}
