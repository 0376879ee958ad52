// Every usage event: the name and the data that each report method posts.

#include "usage/VezUrezoraUsageReporter.h"
#include "tests/usage/CapturingReporter.h"
#include "tests/usage/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <sstream>

using namespace usagetest;

namespace {

// The pairing rows pass the same address as the number 0x112233445566 and expect this text, so the
// lowest byte comes first: 66, then 55, down to 11.
const std::string kMac = "66-55-44-33-22-11";
// Dotted form of the parts {1, 5, 19, 2} that the PairedVav row passes; UnpairedVav uses four
// zeros to show that zero parts are written out as 0.0.0.0.
const std::string kFw = "1.5.19.2";
// The two armband keys every armband event starts with.
const std::string kIds = "\"firmwareVersion\":\"1.5.19.2\",\"macAddress\":\"66-55-44-33-22-11\"";

// One report call and the event it must post. Rows hold no reporter, so the same table runs
// against an enabled reporter per row and against a single disabled one.
struct Row {
    // The lambdas in the tables have a type each; std::function gives them a common one, and their
    // auto& parameter becomes VezUrezoraUsageReporter& when it is wrapped.
    std::function<void(VezUrezoraUsageReporter&)> call;
    // Serves as the expected event name and as the label of a failure, and tells the exit event,
    // which posts in blocking mode, from the rest.
    const char* name;
    // The data object as JSON (member order free); empty: no "data" key.
    std::string data;
};

// Has to stay below kIds: many rows join it into their data string while the table is being
// initialized, and objects in one file are initialized in the order of their definitions. Several
// rows with one name cover the branches of one method. For FocusedApplicationChanged, 0 gives
// "Other" and 2 gives "Powerpoint", while 12 and -1, outside the known range on either side, give
// an empty text instead of failing.
const Row kRows[] = {
    {[](auto& u) { u.reportAllowDataCollectionPrefChanged(false); }, "AllowDataCollectionPrefChanged", R"({"value":false})"},
    {[](auto& u) {
         // Fills all three typed maps to show that they end up merged in one flat object under
         // "value", with the type of each preference kept: true stays a boolean and the color
         // stays a text.
         PreferenceValues v;
         v.bools["allowDataCollection"] = true;
         v.bools["developerMode"] = false;
         // A float widened to double is 0.30000001192092896, the number expected below. Writing
         // 0.3 there would fail, because the nearest double to 0.3 is a different number.
         v.floats["mouseAcceleration"] = 0.3f;
         v.texts["presentationPointerColor"] = "#dc2532";
         u.reportAppPreferences(v);
     },
     "AppPreferences",
     R"({"value":{"allowDataCollection":true,"developerMode":false,"mouseAcceleration":0.30000001192092896,"presentationPointerColor":"#dc2532"}})"},
    {[](auto& u) {
         // Two armbands, so that each address must become a key with its own nested settings. They
         // differ in hideOverlayWhenLocked, which would reveal settings filed under the wrong
         // address.
         u.reportVavPreferences({{kMac, {{"hideOverlayWhenLocked", false}, {"showVavGestures", true}}},
                                 {"01-02-03-04-05-06", {{"hideOverlayWhenLocked", true}, {"showVavGestures", true}}}});
     },
     "VavPreferences",
     R"({"value":{"01-02-03-04-05-06":{"hideOverlayWhenLocked":true,"showVavGestures":true},"66-55-44-33-22-11":{"hideOverlayWhenLocked":false,"showVavGestures":true}}})"},
    {[](auto& u) { u.reportVavPreferences({}); }, "VavPreferences", R"({"value":{}})"},
    {[](auto& u) { u.reportHideOverlayWhenLockedPrefChanged(kMac, true); }, "HideOverlayWhenLockedPrefChanged",
     R"({"macAddress":"66-55-44-33-22-11","value":true})"},
    {[](auto& u) { u.reportShowVavGesturesPrefChanged(kMac, false); }, "ShowVavGesturesChangedPrefChanged",
     R"({"macAddress":"66-55-44-33-22-11","value":false})"},
    {[](auto& u) { u.reportQuickLaunchMenuEnabledPrefChanged(true); }, "QuickLaunchMenuEnabledPrefChanged", R"({"value":true})"},
    {[](auto& u) { u.reportPointerAccelerationPrefChanged(0.75f); }, "PointerAccelerationPrefChanged", R"({"value":0.75})"},
    {[](auto& u) { u.reportPointerSensitivityPrefChanged(0.3f); }, "PointerSensitivityPrefChanged", R"({"value":0.30000001192092896})"},
    {[](auto& u) { u.reportPresentationEnablePointerPrefChanged(false); }, "PresentationEnablePointerPrefChanged", R"({"value":false})"},
    {[](auto& u) { u.reportPresentationEnableZoomPrefChanged(true); }, "PresentationEnableZoomPrefChanged", R"({"value":true})"},
    {[](auto& u) { u.reportPresentationPointerColorPrefChanged(QColor(1, 2, 171, 40)); }, "PresentationPointerColorPrefChanged",
     R"({"value":"#0102ab"})"},
    {[](auto& u) { u.reportApplicationExit(); }, "VavApplicationExit", ""},
    {[](auto& u) { u.reportSystemScreenCount(2); }, "SystemScreenCount", R"({"numScreens":2})"},
    {[](auto& u) { u.reportClientConnectionChanged("com.x.app", true); }, "ClientConnect", R"({"clientAppId":"com.x.app"})"},
    {[](auto& u) { u.reportClientConnectionChanged("", false); }, "ClientDisconnect", R"({"clientAppId":""})"},
    {[](auto& u) { u.reportScriptActiveChanged("com.x.s", true); }, "ScriptActive", R"({"scriptId":"com.x.s"})"},
    {[](auto& u) { u.reportScriptActiveChanged("com.x.s", false); }, "ScriptInactive", R"({"scriptId":"com.x.s"})"},
    {[](auto& u) { u.reportScriptLoadedChanged("ä/b", true); }, "ScriptLoaded", R"({"scriptId":"ä/b"})"},
    {[](auto& u) { u.reportScriptLoadedChanged("com.x.s", false); }, "ScriptUnloaded", R"({"scriptId":"com.x.s"})"},
    {[](auto& u) { u.reportEmbeddedAgentActiveChanged("mouse", true); }, "EmbeddedAgentActive", R"({"agentId":"mouse"})"},
    {[](auto& u) { u.reportEmbeddedAgentActiveChanged("mouse", false); }, "EmbeddedAgentInactive", R"({"agentId":"mouse"})"},
    {[](auto& u) { u.reportKeyboardMapperExport(R"({"b":[1,"x"],"a":null})"); }, "KeyboardMapperExport",
     R"({"value":{"a":null,"b":[1,"x"]}})"},
    {[](auto& u) { u.reportFocusedApplicationChanged(0); }, "FocusedApplicationChanged", R"({"application":"Other"})"},
    {[](auto& u) { u.reportFocusedApplicationChanged(2); }, "FocusedApplicationChanged", R"({"application":"Powerpoint"})"},
    {[](auto& u) { u.reportFocusedApplicationChanged(4); }, "FocusedApplicationChanged", R"({"application":"Vez Urezora"})"},
    {[](auto& u) { u.reportFocusedApplicationChanged(7); }, "FocusedApplicationChanged", R"({"application":"Adobe Acrobat"})"},
    {[](auto& u) { u.reportFocusedApplicationChanged(8); }, "FocusedApplicationChanged", R"({"application":"LibreOffice Impress"})"},
    {[](auto& u) { u.reportFocusedApplicationChanged(11); }, "FocusedApplicationChanged", R"({"application":"Okular"})"},
    {[](auto& u) { u.reportFocusedApplicationChanged(12); }, "FocusedApplicationChanged", R"({"application":""})"},
    {[](auto& u) { u.reportFocusedApplicationChanged(-1); }, "FocusedApplicationChanged", R"({"application":""})"},
    {[](auto& u) { u.reportPresentationManualKeyInput(32); }, "PresentationManualInput", R"({"input":"Space"})"},
    {[](auto& u) { u.reportPresentationManualKeyInput(0x01000000); }, "PresentationManualInput", R"({"input":"Escape"})"},
    {[](auto& u) { u.reportPresentationManualKeyInput(0x01000012); }, "PresentationManualInput", R"({"input":"LeftArrow"})"},
    {[](auto& u) { u.reportPresentationManualKeyInput(0x01000013); }, "PresentationManualInput", R"({"input":"UpArrow"})"},
    {[](auto& u) { u.reportPresentationManualKeyInput(0x01000014); }, "PresentationManualInput", R"({"input":"RightArrow"})"},
    {[](auto& u) { u.reportPresentationManualKeyInput(0x01000015); }, "PresentationManualInput", R"({"input":"DownArrow"})"},
    {[](auto& u) { u.reportPresentationManualKeyInput(65); }, "PresentationManualInput", R"({"input":"OtherKey"})"},
    {[](auto& u) { u.reportPresentationManualMouseInput(1); }, "PresentationManualInput", R"({"input":"LeftClick"})"},
    {[](auto& u) { u.reportPresentationManualMouseInput(4); }, "PresentationManualInput", R"({"input":"OtherMouseButton"})"},
    {[](auto& u) { u.reportPresentationAction(kMac, kFw, PresentationAction::AdvanceBuildStep); }, "PresentationAction",
     "{" + kIds + R"(,"action":"AdvanceBuildStep"})"},
    {[](auto& u) { u.reportPresentationAction(kMac, kFw, PresentationAction::ZoomOut); }, "PresentationAction",
     "{" + kIds + R"(,"action":"ZoomOut"})"},
    {[](auto& u) { u.reportVavIdRegistration(kMac); }, "VavIdRegistration", R"({"macAddress":"66-55-44-33-22-11"})"},
    {[](auto& u) { u.reportVavIdRegistrationSkipped(kMac); }, "VavIdRegistrationSkipped", R"({"macAddress":"66-55-44-33-22-11"})"},
    {[](auto& u) { u.reportQuickLaunchMenuInteractionBegan(kMac, kFw, true); }, "QuickLaunchMenuInteractionBegan",
     "{" + kIds + R"(,"opening":true})"},
    {[](auto& u) { u.reportQuickLaunchMenuInteractionCompleted(kMac, kFw, false, true); },
     "QuickLaunchMenuInteractionCompleted", "{" + kIds + R"(,"opening":false,"success":true})"},
    {[](auto& u) { u.reportQuickLaunchMenuTabHintAppearanceChanged(kMac, kFw, true); },
     "QuickLaunchMenuTabHintAppearanceChanged", "{" + kIds + R"(,"visible":true})"},
    {[](auto& u) { u.reportQuickLaunchMenuApplicationEnabledStateChanged(kMac, kFw, "firefox", false); },
     "QuickLaunchMenuApplicationEnabledStateChanged", "{" + kIds + R"(,"application":"firefox","enabled":false})"},
    {[](auto& u) { u.reportWarmupUnsyncButtonClicked(kMac, kFw); }, "WarmupUnsyncButtonClicked", "{" + kIds + "}"},
    {[](auto& u) { u.reportAttachedVav(kMac, kFw); }, "AttachedVav", "{" + kIds + "}"},
    {[](auto& u) { u.reportActiveClassifier(kMac, kFw, 0); }, "ActiveClassifier", "{" + kIds + R"(,"classifierType":"BuiltIn"})"},
    {[](auto& u) { u.reportActiveClassifier(kMac, kFw, 1); }, "ActiveClassifier", "{" + kIds + R"(,"classifierType":"Custom"})"},
    {[](auto& u) { u.reportActiveClassifier(kMac, kFw, 2); }, "ActiveClassifier", "{" + kIds + "}"},
    {[](auto& u) { u.reportConnectedVav(kMac, kFw); }, "ConnectedVav", "{" + kIds + "}"},
    {[](auto& u) { u.reportDisconnectedVav(kMac, kFw); }, "DisconnectedVav", "{" + kIds + "}"},
    {[](auto& u) { u.reportDetachedVav(kMac, kFw); }, "DetachedVav", "{" + kIds + "}"},
    {[](auto& u) {
         // The direction comes before the rotation in the call but last in the expected keys,
         // which are sorted. The value 0.5 is exact in binary, so it needs no long decimal text.
         u.reportSyncedVav(kMac, kFw, vav::Arm::Right, vav::XDirection::TowardWrist, 0.5f, vav::WarmupState::Cold);
     },
     "SyncedVav", "{" + kIds + R"(,"arm":"Right","rotation":0.5,"warmupState":"Cold","xDirection":"TowardWrist"})"},
    {[](auto& u) {
         // Unknown is a named value in all three enums and is posted by that name, unlike the
         // values cast in the next row. The rotation shows that a negative sign survives.
         u.reportSyncedVav(kMac, kFw, vav::Arm::Unknown, vav::XDirection::Unknown, -1.25f, vav::WarmupState::Unknown);
     },
     "SyncedVav", "{" + kIds + R"(,"arm":"Unknown","rotation":-1.25,"warmupState":"Unknown","xDirection":"Unknown"})"},
    {[](auto& u) {
         // Casting 3 to the enums exercises the fallback for values without a name: each text is
         // empty, not "Unknown", and its key is still sent, so the shape of the event does not
         // change.
         u.reportSyncedVav(kMac, kFw, vav::Arm(3), vav::XDirection(3), 0, vav::WarmupState(3));
     },
     "SyncedVav", "{" + kIds + R"(,"arm":"","rotation":0,"warmupState":"","xDirection":""})"},
    {[](auto& u) { u.reportUnsyncedVav(kMac, kFw); }, "UnsyncedVav", "{" + kIds + "}"},
    {[](auto& u) { u.reportWarmupCompleted(kMac, kFw, vav::WarmupResult::FailedTimeout); }, "WarmupCompleted",
     "{" + kIds + R"(,"warmupResult":"FailedTimeout"})"},
    {[](auto& u) { u.reportWarmupCompleted(kMac, kFw, vav::WarmupResult(7)); }, "WarmupCompleted",
     "{" + kIds + R"(,"warmupResult":""})"},
    {[](auto& u) { u.reportBatteryLevelChanged(kMac, kFw, 87); }, "BatteryLevelChanged", "{" + kIds + R"(,"level":87})"},
    {[](auto& u) { u.reportVavSignalStrength(kMac, kFw, -70); }, "VavSignalStrength", "{" + kIds + R"(,"rssi":-70})"},
    {[](auto& u) { u.reportPoseDetected(kMac, kFw, "waveIn"); }, "PoseDetected", "{" + kIds + R"(,"pose":"waveIn"})"},
    {[](auto& u) { u.reportClassifierChanged(kMac, kFw, 1); }, "ClassifierChanged", "{" + kIds + R"(,"classifierType":"Custom"})"},
    {[](auto& u) { u.reportCreateCustomClassifier(kMac, kFw); }, "CreateCustomClassifier", "{" + kIds + "}"},
    {[](auto& u) { u.reportPairedVav(0x112233445566u, {1, 5, 19, 2}); }, "PairedVav", "{" + kIds + "}"},
    {[](auto& u) { u.reportUnpairedVav(0x112233445566u, {0, 0, 0, 0}); }, "UnpairedVav",
     R"({"firmwareVersion":"0.0.0.0","macAddress":"66-55-44-33-22-11"})"},
    {[](auto& u) { u.reportArmbandEvent("Custom", kMac, kFw, [](picojson::object& d) { d["x"] = picojson::value(1.0); }); },
     "Custom", "{" + kIds + R"(,"x":1})"},
    {[](auto& u) { u.reportArmbandAddressEvent("Custom", kMac, nullptr); }, "Custom", R"({"macAddress":"66-55-44-33-22-11"})"},
};

// Takes each row from the method call to the parsed envelope. The data is compared as JSON
// serialized again, so spacing and member order in the table do not matter, but the values and the
// exact set of keys do: an extra member fails as surely as a missing one.
TEST(UsageEvents, EveryReportPostsItsNameAndData)
{
    for (const Row& row : kRows) {
        // New for every row, so the count of one below covers just this call, and a row that posts
        // twice cannot hide behind its neighbours.
        CapturingReporter posts;
        // Collection is on, and the null pointer means that there is no echo stream. The fixed
        // context keeps the run's identity the same from row to row.
        VezUrezoraUsageReporter usage(&posts, "uuid", true, fixedContext(), nullptr);
        row.call(usage);
        const auto all = posts.posts();
        // Must be fatal: all[0] is read right after it and would be out of bounds if nothing was
        // posted.
        ASSERT_EQ(all.size(), 1u) << row.name;
        const ParsedEvent event = parseEnvelope(all[0].body);
        ASSERT_TRUE(event.parsed) << all[0].body;
        EXPECT_EQ(event.name, row.name);
        // Only the exit event is posted on the caller's thread.
        EXPECT_EQ(all[0].blocking, std::string(row.name) == "VavApplicationExit") << row.name;
        // A missing "data" key shows up as null in the parsed event. The VavApplicationExit row
        // alone comes this way; VavPreferences without armbands still has data, namely an object
        // whose "value" is empty.
        if (row.data.empty()) {
            EXPECT_TRUE(event.data.is<picojson::null>()) << row.name << ": " << event.data.serialize();
            continue;
        }
        picojson::value expected;
        // The parse function returns its error text, empty on success, so a typing mistake in the
        // table is reported here and not as a wrong event.
        ASSERT_EQ(picojson::parse(expected, row.data), "") << row.data;
        EXPECT_EQ(event.data.serialize(), expected.serialize()) << row.name;
    }
}

// Client ids come from strangers and names from the radio: bytes that are
// not UTF-8 become U+FFFD, one per ill-formed part, wherever they stand
// (values, member names, the event's name), so that every body is JSON.
TEST(UsageEvents, TextsThatAreNotUtf8AreMadeValidBeforeTheyAreSent)
{
    // Covers the kinds of ill-formed bytes. FF FE are two stray bytes and give two marks; E6 97 is
    // one character cut short and gives one. The overlong C0 AF gives two, and the encoded
    // surrogate ED A0 80 gives three, since none of its bytes can start or continue a valid
    // character there. The well-formed C3 AB and E6 97 A5 must pass unchanged. The keyboard row
    // puts a bad byte in a member name as well as in a value.
    const Row rows[] = {
        {[](auto& u) { u.reportClientConnectionChanged("app\xFF\xFEid", true); }, "ClientConnect",
         R"({"clientAppId":"app\ufffd\ufffdid"})"},
        {[](auto& u) { u.reportClientConnectionChanged("Zo\xC3\xAB \xE6\x97\xA5", false); }, "ClientDisconnect",
         R"({"clientAppId":"Zo\u00eb \u65e5"})"},
        {[](auto& u) { u.reportEmbeddedAgentActiveChanged("cut\xE6\x97", true); }, "EmbeddedAgentActive",
         R"({"agentId":"cut\ufffd"})"},
        {[](auto& u) { u.reportPoseDetected("66-55\x80", "1.5\xC0\xAF", "fist"); }, "PoseDetected",
         R"({"firmwareVersion":"1.5\ufffd\ufffd","macAddress":"66-55\ufffd","pose":"fist"})"},
        {[](auto& u) { u.reportQuickLaunchMenuApplicationEnabledStateChanged(kMac, kFw, "s\xED\xA0\x80", true); },
         "QuickLaunchMenuApplicationEnabledStateChanged",
         "{" + kIds + R"(,"application":"s\ufffd\ufffd\ufffd","enabled":true})"},
        {[](auto& u) { u.reportKeyboardMapperExport("{\"t\xFF\":[\"\xF5x\"]}"); }, "KeyboardMapperExport",
         R"({"value":{"t\ufffd":["\ufffdx"]}})"},
    };
    for (const Row& row : rows) {
        // Adds the row's name to failures of the assertions below that have no message of their
        // own.
        SCOPED_TRACE(row.name);
        CapturingReporter posts;
        // The uuid ends in a stray byte too, because it goes into the envelope and not into the
        // event's data, so repairing the data alone would not make the body valid.
        VezUrezoraUsageReporter usage(&posts, "uuid\xFF", true, fixedContext(), nullptr);
        row.call(usage);
        const auto all = posts.posts();
        ASSERT_EQ(all.size(), 1u);
        const QByteArray body = QByteArray::fromStdString(all[0].body);
        // Decoding replaces ill-formed bytes, so the round trip gives back the same bytes only if
        // none were left in the body. This checks the whole body, including parts that the
        // comparisons below do not look at.
        EXPECT_EQ(QString::fromUtf8(body).toUtf8(), body) << all[0].body;
        const ParsedEvent event = parseEnvelope(all[0].body);
        ASSERT_TRUE(event.parsed) << all[0].body;
        EXPECT_EQ(event.name, row.name);
        // EF BF BD is U+FFFD in UTF-8: one bad byte went in and one mark comes out.
        EXPECT_EQ(field(all[0].body, "uuid"), "uuid\xEF\xBF\xBD");
        picojson::value expected;
        ASSERT_EQ(picojson::parse(expected, row.data), "") << row.data;
        EXPECT_EQ(event.data.serialize(), expected.serialize());
    }
}

// Sends the whole table through one disabled reporter, so a report method that bypassed the switch
// would leave a trace here. The exit event is included, although it is posted in another way than
// the rest.
TEST(UsageEvents, NothingIsPostedOrEchoedWhileDisabled)
{
    CapturingReporter posts;
    std::ostringstream echo;
    // Has a real echo stream, unlike the tests above, so that both outputs can be checked for
    // silence.
    VezUrezoraUsageReporter usage(&posts, "uuid", false, fixedContext(), &echo);
    for (const Row& row : kRows)
        row.call(usage);
    EXPECT_TRUE(posts.posts().empty());
    EXPECT_EQ(echo.str(), "");
}

// QML finds methods by name through the meta-object, and so does this test. A method that is no
// longer invokable, or whose parameter type has changed, fails here even though direct C++ calls
// still compile.
TEST(UsageEvents, PreferenceMethodsAreInvokableFromQml)
{
    CapturingReporter posts;
    VezUrezoraUsageReporter usage(&posts, "uuid", true, fixedContext(), nullptr);
    struct Call {
        const char* method;
        QGenericArgument argument;
        const char* name;
    };
    // Q_ARG stores the address of its argument and not a copy, so these are named variables that
    // outlive the loop; a temporary would be gone by the time of the call.
    const float acceleration = 0.5f;
    const bool on = true;
    const QColor color(10, 20, 30);
    const Call calls[] = {
        {"reportPointerAccelerationPrefChanged", Q_ARG(float, acceleration), "PointerAccelerationPrefChanged"},
        {"reportPointerSensitivityPrefChanged", Q_ARG(float, acceleration), "PointerSensitivityPrefChanged"},
        {"reportPresentationEnablePointerPrefChanged", Q_ARG(bool, on), "PresentationEnablePointerPrefChanged"},
        {"reportPresentationEnableZoomPrefChanged", Q_ARG(bool, on), "PresentationEnableZoomPrefChanged"},
        {"reportPresentationPointerColorPrefChanged", Q_ARG(QColor, color), "PresentationPointerColorPrefChanged"},
    };
    // A direct connection runs the method before invokeMethod returns, so the posts are complete
    // and in table order after the loop. The result is false when no method matches the name and
    // argument type.
    for (const Call& call : calls)
        EXPECT_TRUE(QMetaObject::invokeMethod(&usage, call.method, Qt::DirectConnection, call.argument)) << call.method;
    const auto all = posts.posts();
    // Must hold before the loop below uses one index for both the posts and the calls.
    ASSERT_EQ(all.size(), std::size(calls));
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(parseEnvelope(all[i].body).name, calls[i].name);
}

} // namespace
