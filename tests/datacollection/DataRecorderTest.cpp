// The three recorders: when they record and post, and what each armband
// stream and each user action becomes.

#include "bridge/hub/QVav.h"
#include "datacollection/CalibrationDataRecorder.h"
#include "datacollection/CollectorDataRecorder.h"
#include "datacollection/GuideDataRecorder.h"
#include "datacollection/QDataRecorder.h"
#include "services/Preferences.h"
#include "services/QmlViewTypeWidget.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/datacollection/DataCollectionTestApp.h"
#include "tests/datacollection/WriterTestSupport.h"
#include "tests/support/ScopedEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace {

using datatest::recordTexts;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Drives each recorder through its window and compares what comes out with exact JSON. A test
// builds a RecorderUnderTest and shows its window, which opens a session if consent or the kind
// allows it. Armband signals or user-action methods then add records. They are read back from the
// captured posts after sendDataToServer() or hiding, or from a result file when the collector is
// involved, since it posts nothing. Consent is process-wide state that the fixture turns back on,
// and the results folder comes from an environment variable that must be set before saving.
enum class Kind { Guide, Calibration, Collector };

// The text does more than label traces: the consent test builds the expected event name from it,
// so it must match the prefix the recorder writes, such as "guide" in "guide::WindowFocusIn".
const char* kindName(Kind kind)
{
    return kind == Kind::Guide ? "guide" : kind == Kind::Calibration ? "calibration" : "collector";
}

// A recorder in its window, its posts kept.
struct RecorderUnderTest {
    // Ownership of the reporter passes to the recorder, while posts keeps a plain pointer to the
    // same object so that a test can read what was sent.
    explicit RecorderUnderTest(Kind kind)
        : posts(new usagetest::CapturingReporter())
    {
        // Held in a unique_ptr before the switch so that one case can move it on, and it is freed
        // if none does.
        std::unique_ptr<ReporterInterface> poster(posts);
        switch (kind) {
        case Kind::Guide:
            recorder = new GuideDataRecorder(&window, nullptr, std::move(poster));
            break;
        case Kind::Calibration:
            recorder = new CalibrationDataRecorder(&window, nullptr, std::move(poster));
            break;
        case Kind::Collector:
            recorder = new CollectorDataRecorder(&window, nullptr, std::move(poster));
            break;
        }
    }
    // The records of every post so far, in order.
    std::vector<std::string> postedRecords() const
    {
        // Flattens the posts, so a post without records leaves no trace here. Check
        // posts()->size() as well where an empty post matters.
        std::vector<std::string> out;
        for (const auto& post : posts->posts())
            for (const std::string& record : recordTexts(post.body))
                out.push_back(record);
        return out;
    }

    // Declared first so that it exists before the recorder is built with it as parent. Its
    // destruction deletes the recorder, which is why there is no delete here.
    QmlViewTypeWidget window;
    // Not owned here: the recorder received it as a unique_ptr, so it must not be deleted or used
    // after the recorder is gone.
    usagetest::CapturingReporter* posts;
    QDataRecorder* recorder = nullptr; // a child of the window
};

// The address is printed from its lowest byte up, so 0x112233445566 appears in the output as
// 66-55-44-33-22-11. The QVav has no parent, which leaves the returned pointer as its one owner.
std::unique_ptr<QVav> makeArmband(std::uint64_t mac, vav::FirmwareVersion firmware)
{
    return std::make_unique<QVav>(nullptr, bridgetest::FakeVavDevice::make(mac), firmware);
}

// A record without its timestamp, for user actions stamped "now".
std::string withoutTimestamp(const std::string& record)
{
    // Expects a JSON object, as get<object>() cannot take anything else. picojson keeps object
    // keys sorted, so the text after erasing is stable enough to compare with a literal.
    picojson::value parsed;
    picojson::parse(parsed, record);
    parsed.get<picojson::object>().erase("timestamp");
    return parsed.serialize();
}

// Every test here needs the application object first, because Qt widgets and signal waiting depend
// on it.
class DataRecorderTest : public ::testing::Test {
protected:
    DataRecorderTest() { datatest::dataTestApp(); }
    // Consent lives in a singleton, and the first test's last rounds leave it off. Without this,
    // later tests with guide or calibration recorders would record nothing.
    ~DataRecorderTest() override { Preferences::instance().setAllowDataCollection(true); }
};

// Runs all twelve combinations of kind, consent and visibility, each with a fresh recorder.
TEST_F(DataRecorderTest, RecordingFollowsTheWindowAndTheConsent)
{
    for (Kind kind : {Kind::Guide, Kind::Calibration, Kind::Collector})
        for (bool consent : {true, false})
            for (bool visible : {true, false}) {
                SCOPED_TRACE(testing::Message() << kindName(kind) << " consent " << consent << " visible " << visible);
                // Set before the recorder is built, so that this round tests the starting state
                // and not a change of consent.
                Preferences::instance().setAllowDataCollection(consent);
                RecorderUnderTest r(kind);
                if (visible)
                    r.window.show();
                // Visibility is needed by all three, consent by two. With consent off and the
                // window shown, the collector gives true and the guide false.
                const bool records = visible && (consent || kind == Kind::Collector);
                EXPECT_EQ(r.recorder->writer().isRecording(), records);
                // Called in the rounds without a session too, where it must leave nothing behind
                // to post.
                r.recorder->recordEvent("WindowFocusIn");
                r.recorder->sendDataToServer();
                r.window.hide();
                // Hiding ends the session in every combination, including those that never had
                // one.
                EXPECT_FALSE(r.recorder->writer().isRecording());

                // Guide and calibration post once when asked and once (empty)
                // on hiding; the collector never posts.
                const bool posts = records && kind != Kind::Collector;
                ASSERT_EQ(r.posts->posts().size(), posts ? 2u : 0u);
                if (posts) {
                    // One record over two posts shows that the first post took it and the one on
                    // hiding did not send it again.
                    EXPECT_THAT(r.postedRecords(),
                                ElementsAre(::testing::HasSubstr(std::string("\"") + kindName(kind)
                                                                 + "::WindowFocusIn\"")));
                }
            }
}

// The window stays shown throughout, so each change of session here comes from the preference
// alone.
TEST_F(DataRecorderTest, SwitchingConsentWhileVisibleOpensAndClosesSessions)
{
    // Off before the window is shown, so that the first session is opened by the later change of
    // consent.
    Preferences::instance().setAllowDataCollection(false);
    RecorderUnderTest r(Kind::Guide);
    r.window.show();
    EXPECT_FALSE(r.recorder->writer().isRecording());

    Preferences::instance().setAllowDataCollection(true);
    ASSERT_TRUE(r.recorder->writer().isRecording());
    // Copied, because the writer takes a new id when the next session begins.
    const std::string first = r.recorder->writer().sessionId();
    EXPECT_EQ(first.size(), 36u);
    // Leaves a record pending, so a post made while closing the session would have something to
    // carry and would be seen below.
    r.recorder->recordEvent("kept back");

    // Off: the session ends without a last post, and asking to send does nothing.
    Preferences::instance().setAllowDataCollection(false);
    EXPECT_FALSE(r.recorder->writer().isRecording());
    // Without a session this must not send the record taken before consent was withdrawn.
    r.recorder->sendDataToServer();
    EXPECT_TRUE(r.posts->posts().empty());

    Preferences::instance().setAllowDataCollection(true);
    ASSERT_TRUE(r.recorder->writer().isRecording());
    // Consent given again starts a new session; the old id is not taken up again.
    EXPECT_NE(r.recorder->writer().sessionId(), first);
}

// Emits twenty signals, of which four are malformed and dropped, and expects the other sixteen in
// the order they were emitted. The first argument of each is its timestamp, which comes back as
// text and ties each record to its signal.
TEST_F(DataRecorderTest, EveryArmbandStreamBecomesItsRecord)
{
    // JSON has no form for NaN, so the streams below are checked for what they write in its place.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    RecorderUnderTest r(Kind::Calibration);
    auto armband = makeArmband(0x112233445566, {1, 5, 19, 2});
    // The armband is set before the session opens, so the session's post can carry its address and
    // firmware.
    r.recorder->setVav(armband.get());
    r.window.show();
    QVav* a = armband.get();

    // Needs exactly eight values from 0 to 65535, and this one sits on the upper limit. The last
    // argument becomes motionArtifact.
    Q_EMIT a->featureVectorReceived(1, QList<int>{0, 1, 2, 3, 4, 5, 6, 65535}, 1);
    Q_EMIT a->featureVectorReceived(1, QList<int>{1, 2, 3}, 0);                     // short: dropped
    Q_EMIT a->featureVectorReceived(1, QList<int>{0, 1, 2, 3, 4, 5, 6, 65536}, 0); // out of range: dropped
    // A NaN does not drop the record. It becomes null in its own place, so the list keeps its
    // eight entries and the later channels do not shift.
    Q_EMIT a->mpfReceived(2, QList<float>{0.5f, nan, 0, 0, 0, 0, 0, 1});
    Q_EMIT a->mpfReceived(2, QList<float>{0.5f});                                   // dropped
    // The two ends of the int8_t range must come out as the numbers -128 and 127, not as
    // characters.
    Q_EMIT a->emgReceived(3, QList<int8_t>{-128, 127, 0, 0, 0, 0, 0, 1});
    Q_EMIT a->emgReceived(3, QList<int8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9});             // dropped
    // The fields are type, direction and count in that order: 0 is written as "tap", while 2 and 1
    // stay numbers.
    Q_EMIT a->motionEventReceived(4, vav_direct::MotionEvent{0, 2, 1});
    // QQuaternion takes its scalar first, so 1 is w, and 0.5, -0.5 and 0 are x, y and z.
    Q_EMIT a->orientationReceived(5, QQuaternion(1.f, 0.5f, -0.5f, 0.f));
    Q_EMIT a->accelerometerReceived(6, QVector3D(1.f, 2.f, nan));
    Q_EMIT a->gyroscopeReceived(7, QVector3D(-1.f, 0.f, 0.25f));
    Q_EMIT a->connected(8);
    Q_EMIT a->disconnected(9);
    Q_EMIT a->poseChanged(10, 1);
    // A pose number without a name is still recorded, as "unknown", unlike a malformed list, which
    // is dropped.
    Q_EMIT a->poseChanged(10, 65535);
    // The values become names and the angle becomes text with six decimals: 1, 0, 1.5 and 2 give
    // LeftArm, TowardWrist, 1.500000 and Warm.
    Q_EMIT a->armSynced(11, 1, 0, 1.5f, 2);
    // None of these four values has a text, so each becomes an empty string. The record and its
    // four places are kept.
    Q_EMIT a->armSynced(11, 2, 2, nan, 3);
    Q_EMIT a->armUnsynced(12);
    Q_EMIT a->warmupCompleted(13, 2);
    // A result without a name gives an empty string, where the 2 above gives FailedTimeout.
    Q_EMIT a->warmupCompleted(13, 3);
    // The window is still shown, so this makes the one post expected below; hiding it would add
    // another.
    r.recorder->sendDataToServer();

    ASSERT_EQ(r.posts->posts().size(), 1u);
    EXPECT_THAT(
        r.postedRecords(),
        ElementsAre(
            R"({"data":{"motionArtifact":1,"value":[0,1,2,3,4,5,6,65535]},"eventName":"calibration::FeatureVector","timestamp":"1"})",
            R"({"data":{"value":[0.5,null,0,0,0,0,0,1]},"eventName":"calibration::Mpf","timestamp":"2"})",
            R"({"data":{"value":[-128,127,0,0,0,0,0,1]},"eventName":"calibration::Emg","timestamp":"3"})",
            R"({"data":{"value":{"count":1,"direction":2,"type":"tap"}},"eventName":"calibration::MotionEvent","timestamp":"4"})",
            R"({"data":{"w":1,"x":0.5,"y":-0.5,"z":0},"eventName":"calibration::Orientation","timestamp":"5"})",
            R"({"data":{"x":1,"y":2,"z":null},"eventName":"calibration::Accelerometer","timestamp":"6"})",
            R"({"data":{"x":-1,"y":0,"z":0.25},"eventName":"calibration::Gyroscope","timestamp":"7"})",
            R"({"data":{"value":true},"eventName":"calibration::VezUrezoraed","timestamp":"8"})",
            R"({"data":{"value":true},"eventName":"calibration::VavDisconnected","timestamp":"9"})",
            R"({"data":{"value":"fist"},"eventName":"calibration::Pose","timestamp":"10"})",
            R"({"data":{"value":"unknown"},"eventName":"calibration::Pose","timestamp":"10"})",
            R"({"data":{"value":["LeftArm","TowardWrist","1.500000","Warm"]},"eventName":"calibration::ArmRecognized","timestamp":"11"})",
            R"({"data":{"value":["","","",""]},"eventName":"calibration::ArmRecognized","timestamp":"11"})",
            R"({"data":{"value":true},"eventName":"calibration::ArmLost","timestamp":"12"})",
            R"({"data":{"value":"FailedTimeout"},"eventName":"calibration::WarmupCompleted","timestamp":"13"})",
            R"({"data":{"value":""},"eventName":"calibration::WarmupCompleted","timestamp":"13"})"));
    // The armband is named once for the whole post and not in each record, so it is checked on the
    // raw body.
    const std::string body = r.posts->posts()[0].body;
    EXPECT_THAT(body, ::testing::HasSubstr(R"("firmwareVersion":"1.5.19.2","macAddress":"66-55-44-33-22-11")"));
}

// Goes through the saved file for all three kinds, since the collector does not post. Each case
// gets its own recorder and session, so its file holds exactly one record.
TEST_F(DataRecorderTest, EveryUserActionBecomesItsRecord)
{
    struct Case {
        Kind kind;
        // Looked up through the meta-object, so it must be invokable there; a renamed method fails
        // at run time, not when compiling.
        const char* method;
        // At most two, as the call below passes two argument slots. The types must match the
        // method's parameters.
        QVariantList arguments;
        std::string record; // without its timestamp
    };
    // QVariantMap is ordered by key, so angle is written before arm whatever the order here. Its
    // values become text: 12.5 turns into "12.5".
    const QVariantMap placement{{"arm", "left"}, {"angle", 12.5}};
    // Plain arguments keep their JSON type, as with 30 and false, and a list keeps its order.
    // Actions without an argument write true, and empty texts and maps are recorded rather than
    // dropped.
    const std::vector<Case> cases = {
        {Kind::Guide, "recordPageEvent", {"intro"}, R"({"data":{"value":"intro"},"eventName":"guide::PageChanged"})"},
        {Kind::Guide, "recordEvent", {"DongleDetected"}, R"({"data":{"value":true},"eventName":"guide::DongleDetected"})"},
        {Kind::Calibration, "recordCurrentGestureEvent", {"fist"},
         R"({"data":{"value":"fist"},"eventName":"calibration::CurrentGesture"})"},
        {Kind::Calibration, "recordGestureStartEvent", {"waveIn"},
         R"({"data":{"value":"waveIn"},"eventName":"calibration::GestureStarted"})"},
        {Kind::Calibration, "recordGestureEndEvent", {""}, R"({"data":{"value":""},"eventName":"calibration::GestureEnded"})"},
        {Kind::Calibration, "recordRedoPreviousGestureEvent", {},
         R"({"data":{"value":true},"eventName":"calibration::RedoPreviousGesture"})"},
        {Kind::Calibration, "recordRedoCalibrationEvent", {},
         R"({"data":{"value":true},"eventName":"calibration::RedoCalibration"})"},
        {Kind::Calibration, "recordArmPlacementEvent", {placement},
         R"({"data":{"value":{"angle":"12.5","arm":"left"}},"eventName":"calibration::ArmPlacement"})"},
        {Kind::Calibration, "recordArmPlacementEvent", {QVariantMap()},
         R"({"data":{"value":{}},"eventName":"calibration::ArmPlacement"})"},
        {Kind::Calibration, "recordPageEvent", {"done"}, R"({"data":{"value":"done"},"eventName":"calibration::PageChanged"})"},
        {Kind::Collector, "recordWarmUpStartedEvent", {30}, R"({"data":{"value":30},"eventName":"collector::WarmUpStarted"})"},
        {Kind::Collector, "recordMetadataEvent", {QStringList{"b", "a"}},
         R"({"data":{"value":["b","a"]},"eventName":"collector::Metadata"})"},
        {Kind::Collector, "recordCurrentGestureEvent", {"rest"},
         R"({"data":{"value":"rest"},"eventName":"collector::CurrentGesture"})"},
        {Kind::Collector, "recordGestureStartEvent", {"rest"},
         R"({"data":{"value":"rest"},"eventName":"collector::GestureStarted"})"},
        {Kind::Collector, "recordGestureEndEvent", {"rest"},
         R"({"data":{"value":"rest"},"eventName":"collector::GestureEnded"})"},
        {Kind::Collector, "recordConfirmedSuccessEvent", {false},
         R"({"data":{"value":false},"eventName":"collector::ConfirmedSuccess"})"},
        {Kind::Collector, "recordFieldModeMetadataEvent", {QVariantMap{{"place", "lab"}, {"n", 3}}},
         R"({"data":{"value":{"n":"3","place":"lab"}},"eventName":"collector::FieldModeMetadata"})"},
        {Kind::Collector, "recordRedoPreviousGestureEvent", {},
         R"({"data":{"value":true},"eventName":"collector::RedoPreviousGesture"})"},
        {Kind::Collector, "recordSkinConductivity", {true, "12"},
         R"({"data":{"value":{"conductivity":"12","time":"before"}},"eventName":"collector::SkinConductivity"})"},
        {Kind::Collector, "recordSkinConductivity", {false, ""},
         R"({"data":{"value":{"conductivity":"","time":"after"}},"eventName":"collector::SkinConductivity"})"},
        {Kind::Collector, "recordDataLostEvent", {"cable"}, R"({"data":{"value":"cable"},"eventName":"collector::DataLost"})"},
    };

    QTemporaryDir results;
    // Named so that the bytes behind constData() outlive the call that takes the pointer.
    const QByteArray resultsPath = QFile::encodeName(results.path());
    // Must be in place before the first save, which would otherwise go to the folder in the home
    // directory.
    vavtest::ScopedEnv resultsDir("VAV_CONNECT_COLLECTION_RESULTS_DIR", resultsPath.constData());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        RecorderUnderTest r(c.kind);
        // Opens the session; without it the action would not be recorded and the saved file could
        // not hold it.
        r.window.show();
        // As QML calls them: by name, with variants.
        QVariantList args = c.arguments;
        // A QGenericArgument holds a type name and a pointer, not a copy, so args has to stay
        // alive and unchanged until the call is made.
        std::vector<QGenericArgument> generic;
        for (QVariant& arg : args)
            generic.emplace_back(QGenericArgument(arg.typeName(), arg.constData()));
        // Pads with empty arguments, which invokeMethod reads as the end of the list. A case with
        // one argument gets one empty slot, a case with none gets two.
        generic.resize(2);
        // Returns false when no method has this name with these argument types, which stops the
        // test before it waits for a file.
        ASSERT_TRUE(QMetaObject::invokeMethod(r.recorder, c.method, generic[0], generic[1]));

        QSignalSpy saved(r.recorder, &QDataRecorder::dataSaved);
        r.recorder->saveDataToFile();
        // wait() reacts to a signal emitted while it runs, so this relies on dataSaved arriving
        // later through the event loop and not from inside saveDataToFile().
        ASSERT_TRUE(saved.wait(30000));
        QFile file(saved.at(0).at(0).toString());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto records = recordTexts(file.readAll().toStdString());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(withoutTimestamp(records[0]), c.record);
        // Sixteen digits means microseconds since 1970, such as 1700000000000000. A time in
        // milliseconds has thirteen digits and would fail.
        EXPECT_THAT(records[0], ::testing::ContainsRegex(R"("timestamp":"1[6-9][0-9]{14}")"));
    }
}

TEST_F(DataRecorderTest, TheStartDateIsTheTimeInMilliseconds)
{
    RecorderUnderTest r(Kind::Collector);
    r.window.show();
    // The clock is read on both sides of the call, so the recorded value must lie between the two
    // readings, ends included.
    const auto before = QDateTime::currentMSecsSinceEpoch();
    // The cast holds because this recorder was built as Kind::Collector.
    static_cast<CollectorDataRecorder*>(r.recorder)->recordStartDateEvent();
    const auto after = QDateTime::currentMSecsSinceEpoch();
    QTemporaryDir results;
    // Saves through the writer straight into the given folder, so the environment variable plays
    // no part here.
    const auto saved = datatest::saveAndWait(r.recorder->writer(), results.path());
    ASSERT_TRUE(saved.ok);
    QFile file(saved.pathOrMessage);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    picojson::value record;
    picojson::parse(record, recordTexts(file.readAll().toStdString()).at(0));
    // The value is written as text, not as a number, hence the conversion. It is in milliseconds,
    // unlike the microseconds of an action's own timestamp.
    const auto value = std::stoll(record.get("data").get("value").get<std::string>());
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
}

// Follows one armband, then another, mid-session; one record from each
// (timestamps 1 and 3), and one from the first after it was left (2).
struct ArmbandSwitch {
    void run(RecorderUnderTest& r)
    {
        // Set before the window is shown, so the session starts with this armband and its change
        // comes mid-session.
        r.recorder->setVav(first.get());
        r.window.show();
        Q_EMIT first->armUnsynced(1);
        // From here the recorder must no longer listen to the first armband; its signal with
        // timestamp 2 must appear nowhere.
        r.recorder->setVav(second.get());
        Q_EMIT first->armUnsynced(2);
        Q_EMIT second->armUnsynced(3);
    }
    // All bytes of each address are equal, so the expected text does not depend on byte order.
    std::unique_ptr<QVav> first = makeArmband(0x111111111111, {1, 0, 0, 0});
    std::unique_ptr<QVav> second = makeArmband(0x222222222222, {2, 0, 0, 0});
};

TEST_F(DataRecorderTest, AnArmbandChangeSendsTheOldArmbandsRecordsFirst)
{
    RecorderUnderTest r(Kind::Guide);
    // Declared after r, so both armbands are destroyed while the recorder still exists.
    ArmbandSwitch change;
    change.run(r);
    // Sends what the second armband recorded. The first post was already made by setVav().
    r.window.hide();

    const auto posts = r.posts->posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_THAT(posts[0].body, ::testing::HasSubstr(R"("macAddress":"11-11-11-11-11-11")"));
    // Exactly one record in each post also proves that timestamp 2 is in neither.
    EXPECT_THAT(recordTexts(posts[0].body), ElementsAre(::testing::HasSubstr(R"("timestamp":"1")")));
    EXPECT_THAT(posts[1].body, ::testing::HasSubstr(R"("macAddress":"22-22-22-22-22-22")"));
    EXPECT_THAT(recordTexts(posts[1].body), ElementsAre(::testing::HasSubstr(R"("timestamp":"3")")));
}

// Nothing is posted in this case, so records of both armbands wait in one session and must still
// end up in separate files.
TEST_F(DataRecorderTest, AnArmbandChangeSavesTheOldArmbandsRecordsApart)
{
    RecorderUnderTest r(Kind::Collector);
    ArmbandSwitch change;
    change.run(r);

    QTemporaryDir results;
    const QByteArray resultsPath = QFile::encodeName(results.path());
    vavtest::ScopedEnv resultsDir("VAV_CONNECT_COLLECTION_RESULTS_DIR", resultsPath.constData());
    QSignalSpy saved(r.recorder, &QDataRecorder::dataSaved);
    r.recorder->saveDataToFile();
    // One save gives one dataSaved per armband. A single wait() could return after the first, so
    // the count is polled.
    ASSERT_TRUE(datatest::waitFor([&] { return saved.size() == 2; }));
    const std::string session = r.recorder->writer().sessionId();
    // Changing the armband keeps the session, so both files carry its id and the second gets the
    // suffix -2.
    EXPECT_EQ(saved.at(0).at(0).toString(), results.filePath(QString::fromStdString(session + ".json")));
    EXPECT_EQ(saved.at(1).at(0).toString(), results.filePath(QString::fromStdString(session + "-2.json")));
    for (int i = 0; i < 2; ++i) {
        QFile file(saved.at(i).at(0).toString());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::string text = file.readAll().toStdString();
        EXPECT_THAT(text, ::testing::HasSubstr(i == 0 ? R"("macAddress":"11-11-11-11-11-11")"
                                                      : R"("macAddress":"22-22-22-22-22-22")"));
        // Gives 1 for the first file and 3 for the second, the timestamps sent while each armband
        // was followed.
        const std::string stamp = "\"timestamp\":\"" + std::to_string(2 * i + 1) + "\"";
        EXPECT_THAT(recordTexts(text), ElementsAre(::testing::HasSubstr(stamp)));
    }
    EXPECT_TRUE(r.posts->posts().empty());
}

TEST_F(DataRecorderTest, TheResultsFolderFallsBackToTheHomeFolder)
{
    QTemporaryDir scratch;
    // A plain file cannot be a folder's parent, so plain/x below cannot be created by any user.
    QFile plain(scratch.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString fallback = QDir::homePath() + "/com.virovov.datacollection";
    struct Case {
        // Tells an absent variable from an empty one; both must lead to the fallback.
        bool set;
        QByteArray value;
        QString expected;
    };
    // Does not exist yet at either level. A missing folder is accepted as long as it can be made.
    const QString chosen = scratch.filePath("chosen/deeper");
    for (const Case& c : {Case{false, {}, fallback}, Case{true, "", fallback},
                          Case{true, QFile::encodeName(scratch.filePath("plain/x")), fallback},
                          Case{true, QFile::encodeName(chosen), chosen}}) {
        // A null pointer stands for the absent variable, where the second case passes an empty
        // text.
        vavtest::ScopedEnv env("VAV_CONNECT_COLLECTION_RESULTS_DIR", c.set ? c.value.constData() : nullptr);
        EXPECT_EQ(QDataRecorder::resultsDirectory(), c.expected) << c.value.constData();
    }

    RecorderUnderTest r(Kind::Collector);
    const QByteArray unusable = QFile::encodeName(scratch.filePath("plain/x"));
    // The same unusable folder, now through a real save: the file must land where
    // resultsDirectory() points and the save must not fail.
    vavtest::ScopedEnv env("VAV_CONNECT_COLLECTION_RESULTS_DIR", unusable.constData());
    r.window.show();
    r.recorder->recordEvent("x");
    QSignalSpy saved(r.recorder, &QDataRecorder::dataSaved);
    r.recorder->saveDataToFile();
    ASSERT_TRUE(saved.wait(30000));
    // Compares the folder alone, as the file name depends on the session id.
    EXPECT_EQ(QFileInfo(saved.at(0).at(0).toString()).absolutePath(), fallback);
}

} // namespace
