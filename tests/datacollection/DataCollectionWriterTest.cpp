// The batch writer: records, batches, the session cap and when a batch may
// leave at all.

#include "datacollection/DataCollectionWriter.h"
#include "tests/datacollection/DataCollectionTestApp.h"
#include "tests/datacollection/WriterTestSupport.h"

#include <QSysInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using datatest::CapturedWriter;
using datatest::recordTexts;
using ::testing::ElementsAreArray;

// The largest 64-bit value has 20 digits, more than a JSON number read as a double can hold
// exactly; the cases below expect it as quoted text.
constexpr std::uint64_t kMaxStamp = std::numeric_limits<std::uint64_t>::max();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Table-driven: each case pairs one record call with the exact JSON text it must produce. The
// whole table runs twice, first without a session, where nothing may be kept, then inside one.
TEST(DataCollectionWriterTest, EachRecordOperationWritesItsPayload)
{
    struct Case {
        std::function<void(DataCollectionWriter&)> record;
        std::string text;
    };
    // The expected texts fix the format: keys in byte order (the map given as b, a comes out as a,
    // b), timestamps and uint64 values quoted, plain ints bare, and "/" escaped. NaN and infinity
    // become null, as JSON has no form for them. A float is widened to double first, which is why
    // 0.3f reads 0.30000001192092896. Motion type 0 is written as "tap" and type 1 as an empty
    // text.
    const std::vector<Case> cases = {
        {[](auto& w) { w.recordEvent(0, "a"); }, R"({"data":{"value":true},"eventName":"a","timestamp":"0"})"},
        {[](auto& w) { w.recordBoolEvent(kMaxStamp, "b", false); },
         R"({"data":{"value":false},"eventName":"b","timestamp":"18446744073709551615"})"},
        {[](auto& w) { w.recordIntEvent(1, "c", -7); }, R"({"data":{"value":-7},"eventName":"c","timestamp":"1"})"},
        {[](auto& w) { w.recordUint64Event(2, "d", kMaxStamp); },
         R"({"data":{"value":"18446744073709551615"},"eventName":"d","timestamp":"2"})"},
        {[](auto& w) { w.recordStringEvent(1700000000123456, "guide::PageChanged", "a/\"ä"); },
         R"({"data":{"value":"a\/\"ä"},"eventName":"guide::PageChanged","timestamp":"1700000000123456"})"},
        {[](auto& w) { w.recordStringListEvent(4, "f", {"x", ""}); },
         R"({"data":{"value":["x",""]},"eventName":"f","timestamp":"4"})"},
        {[](auto& w) { w.recordStringListEvent(4, "f", {}); }, R"({"data":{"value":[]},"eventName":"f","timestamp":"4"})"},
        {[](auto& w) { w.recordMapEvent(5, "g", {{"b", "2"}, {"a", "1"}}); },
         R"({"data":{"value":{"a":"1","b":"2"}},"eventName":"g","timestamp":"5"})"},
        {[](auto& w) { w.recordMapEvent(5, "g", {}); }, R"({"data":{"value":{}},"eventName":"g","timestamp":"5"})"},
        {[](auto& w) { w.recordMotionEvent(6, "m", 0, 1, 3); },
         R"({"data":{"value":{"count":3,"direction":1,"type":"tap"}},"eventName":"m","timestamp":"6"})"},
        {[](auto& w) { w.recordMotionEvent(6, "m", 1, 255, 0); },
         R"({"data":{"value":{"count":0,"direction":255,"type":""}},"eventName":"m","timestamp":"6"})"},
        {[](auto& w) { w.recordQuaternionEvent(7, "q", 0.5f, -1.f, 0.f, 1.f); },
         R"({"data":{"w":1,"x":0.5,"y":-1,"z":0},"eventName":"q","timestamp":"7"})"},
        {[](auto& w) { w.recordQuaternionEvent(7, "q", kNaN, 0.f, 0.f, kInf); },
         R"({"data":{"w":null,"x":null,"y":0,"z":0},"eventName":"q","timestamp":"7"})"},
        {[](auto& w) { w.recordVectorEvent(8, "v", 0.3f, -kInf, 2.f); },
         R"({"data":{"x":0.30000001192092896,"y":null,"z":2},"eventName":"v","timestamp":"8"})"},
        {[](auto& w) { w.recordEmgEvent(9, "e", {-128, 127, 0, 1, -1, 2, -2, 3}); },
         R"({"data":{"value":[-128,127,0,1,-1,2,-2,3]},"eventName":"e","timestamp":"9"})"},
        {[](auto& w) { w.recordFeatureVectorEvent(10, "fv", {65535, 0, 1, 2, 3, 4, 5, 6}, "motionArtifact", 255); },
         R"({"data":{"motionArtifact":255,"value":[65535,0,1,2,3,4,5,6]},"eventName":"fv","timestamp":"10"})"},
        {[](auto& w) { w.recordMpfEvent(11, "p", {0.25f, kNaN, 1.f, 2.f, 3.f, 4.f, 5.f, kInf}); },
         R"({"data":{"value":[0.25,null,1,2,3,4,5,null]},"eventName":"p","timestamp":"11"})"},
    };

    CapturedWriter w(true);
    // Nothing is taken before a session opens.
    for (const Case& c : cases)
        c.record(w.writer);
    EXPECT_EQ(w.writer.pendingRecords(), 0u);

    w.writer.startSession("s");
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        c.record(w.writer);
        expected.push_back(c.text);
    }
    // The table is far shorter than a full batch, so nothing leaves until this flush, and all
    // records arrive in one post in the order they were made.
    w.writer.flushCollectionBatch();
    ASSERT_EQ(w.posts->posts().size(), 1u);
    EXPECT_THAT(recordTexts(w.posts->posts()[0].body), ElementsAreArray(expected));
}

// The setters run in a different order from the keys in the body, partly before and partly after
// startSession(), so the test also shows that opening a session does not clear a uuid or staging
// flag set earlier.
TEST(DataCollectionWriterTest, ABatchCarriesTheIdentityInKeyOrder)
{
    CapturedWriter w(true);
    w.writer.setUuid("0f8fad5b-d9cb-469f-a165-70867728950e");
    w.writer.setStaging(true);
    w.writer.startSession("9b2f1d8e-1111-4222-8333-944445555666");
    w.writer.setAppId("Vez Urezora");
    w.writer.setSoftwareVersion("1.0.1");
    w.writer.setMacAddress("66-55-44-33-22-11");
    w.writer.setFirmwareVersion("1.5.19.2");
    w.writer.recordEvent(1, "x");
    w.writer.flushCollectionBatch();

    ASSERT_EQ(w.posts->posts().size(), 1u);
    const auto post = w.posts->posts()[0];
    EXPECT_TRUE(post.staging);
    EXPECT_FALSE(post.blocking);
    // These two values depend on the machine running the test. serialize() adds the quotes and
    // escapes, so the comparison below holds byte for byte on any host.
    const picojson::value os(QSysInfo::productType().toStdString());
    const picojson::value osVersion(QSysInfo::productVersion().toStdString());
    EXPECT_EQ(post.body, R"({"appId":"Vez Urezora","data":[{"data":{"value":true},"eventName":"x","timestamp":"1"}],)"
                         R"("firmwareVersion":"1.5.19.2","macAddress":"66-55-44-33-22-11","operatingSystemName":)"
                             + os.serialize() + ",\"operatingSystemVersion\":" + osVersion.serialize()
                             + R"(,"sessionId":"9b2f1d8e-1111-4222-8333-944445555666","softwarePlatform":"Linux",)"
                               R"("softwareVersion":"1.0.1","uuid":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
}

// A batch leaves when the count passes 3000, not when it reaches it: records 0 to 2999 stay
// pending, and number 3000, the 3001st, goes out together with them.
TEST(DataCollectionWriterTest, TheRecordThatMakes3001HandsOutOneBatch)
{
    CapturedWriter w(true);
    w.writer.startSession("s");
    for (int i = 0; i < 3000; ++i)
        w.writer.recordIntEvent(static_cast<std::uint64_t>(i), "n", i);
    EXPECT_TRUE(w.posts->posts().empty());
    EXPECT_EQ(w.writer.pendingRecords(), 3000u);

    w.writer.recordIntEvent(3000, "n", 3000);
    ASSERT_EQ(w.posts->posts().size(), 1u);
    const auto records = recordTexts(w.posts->posts()[0].body);
    ASSERT_EQ(records.size(), 3001u);
    EXPECT_EQ(records.front(), R"({"data":{"value":0},"eventName":"n","timestamp":"0"})");
    EXPECT_EQ(records.back(), R"({"data":{"value":3000},"eventName":"n","timestamp":"3000"})");
    // The hand-out empties the pending list, so the next batch starts from zero records.
    EXPECT_EQ(w.writer.pendingRecords(), 0u);
    EXPECT_EQ(w.writer.batchCount(), 1u);
}

// The cap counts batches, not records: 59 empty flushes and one with a record make 60, and that
// last batch is still posted before the session closes.
TEST(DataCollectionWriterTest, TheSixtiethBatchClosesTheSession)
{
    CapturedWriter w(true);
    w.writer.startSession("first");
    w.writer.startSession("second"); // an open session keeps its id
    EXPECT_EQ(w.writer.sessionId(), "first");
    for (int i = 0; i < 59; ++i)
        w.writer.flushCollectionBatch(); // empty batches count too
    EXPECT_TRUE(w.writer.isRecording());
    w.writer.recordEvent(1, "last");
    w.writer.flushCollectionBatch();

    // Closing also clears the session id. The record and flush that follow find no session, so the
    // number of posts stays at 60.
    EXPECT_FALSE(w.writer.isRecording());
    EXPECT_EQ(w.writer.sessionId(), "");
    w.writer.recordEvent(2, "dropped");
    w.writer.flushCollectionBatch();
    const auto posts = w.posts->posts();
    ASSERT_EQ(posts.size(), 60u);
    // An empty batch is still posted, with an empty data array.
    EXPECT_THAT(recordTexts(posts[0].body), ElementsAreArray(std::vector<std::string>{}));
    EXPECT_EQ(recordTexts(posts[59].body).size(), 1u);

    // A new session starts its own count: batchCount() is 1 here while the posts total 61.
    w.writer.startSession("third");
    w.writer.flushCollectionBatch();
    EXPECT_EQ(w.writer.batchCount(), 1u);
    EXPECT_EQ(w.posts->posts().size(), 61u);
}

// A batch leaves only from an uploading writer, with a session open and
// consent given; every other combination posts nothing.
TEST(DataCollectionWriterTest, ABatchLeavesOnlyWithUploadSessionAndConsent)
{
    // Sixteen combinations, of which just two post: upload, session and consent all true, once
    // through a flush and once through a stop.
    for (bool upload : {true, false})
        for (bool session : {true, false})
            for (bool consent : {true, false})
                for (bool viaStop : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "upload " << upload << " session " << session << " consent "
                                                    << consent << (viaStop ? " stop" : " flush"));
                    CapturedWriter w(upload);
                    w.writer.setConsent([&] { return consent; });
                    if (session) {
                        w.writer.startSession("s");
                        w.writer.recordEvent(1, "x");
                    }
                    // stopSession(true) sends what is pending before it closes the session, so it
                    // must obey the same conditions as a direct flush.
                    if (viaStop)
                        w.writer.stopSession(true);
                    else
                        w.writer.flushCollectionBatch();
                    const bool posted = !w.posts->posts().empty();
                    EXPECT_EQ(posted, upload && session && consent);
                    // The lone recorded event must be in the post; without this check an empty
                    // batch would pass.
                    if (posted) {
                        EXPECT_EQ(recordTexts(w.posts->posts()[0].body).size(), 1u);
                    }
                }
}

// Consent is asked when a batch is due, not when a record is made. A refused batch is discarded,
// so records gathered without consent cannot leave later when consent is given.
TEST(DataCollectionWriterTest, ABatchWithoutConsentIsDroppedNotHeld)
{
    CapturedWriter w(true);
    bool consent = false;
    // Captures by reference, so the change to consent further down is seen at the next batch
    // without setting the function again.
    w.writer.setConsent([&] { return consent; });
    w.writer.startSession("s");
    // The 3001st record makes a batch due, consent is refused, and the pending count falls back to
    // 0 with nothing posted.
    for (int i = 0; i < 3001; ++i)
        w.writer.recordEvent(1, "x");
    EXPECT_TRUE(w.posts->posts().empty());
    EXPECT_EQ(w.writer.pendingRecords(), 0u);

    consent = true;
    w.writer.recordEvent(2, "y");
    w.writer.flushCollectionBatch();
    ASSERT_EQ(w.posts->posts().size(), 1u);
    // A single record, the "y" made after consent. Had the refused batch been held, there would be
    // 3002.
    EXPECT_EQ(recordTexts(w.posts->posts()[0].body).size(), 1u);
}

// Without a flush, stopping throws the pending records away for uploading and non-uploading
// writers alike, and also clears the MAC address, so a later session does not inherit the device
// of this one.
TEST(DataCollectionWriterTest, StoppingWithoutFlushOrUploadDropsTheRecords)
{
    for (bool upload : {true, false}) {
        CapturedWriter w(upload);
        w.writer.startSession("s");
        w.writer.setMacAddress("m");
        w.writer.recordEvent(1, "x");
        w.writer.stopSession(false);
        EXPECT_FALSE(w.writer.isRecording());
        EXPECT_EQ(w.writer.pendingRecords(), 0u);
        EXPECT_EQ(w.writer.macAddress(), "");
        EXPECT_TRUE(w.posts->posts().empty());
    }
}

// A non-uploading writer keeps its records on disk, not in memory.
TEST(DataCollectionWriterTest, ACollectorSpoolsItsRecords)
{
    datatest::dataTestApp();
    CapturedWriter w(false);
    w.writer.startSession("s");
    // 20000 records would fill six batches of 3001 in an uploading writer. Here no batch is cut
    // and all of them stay pending.
    for (int i = 0; i < 20000; ++i)
        w.writer.recordEmgEvent(static_cast<std::uint64_t>(i), "collector::Emg", {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(w.writer.pendingRecords(), 20000u);
    // 400 KiB over 20000 records is about 20 bytes each, while the JSON text of one such record
    // takes about 80. The bound therefore fails if the texts are kept in memory, yet leaves room
    // for a write buffer.
    EXPECT_LT(w.writer.pendingMemoryBytes(), 400u * 1024u);
    EXPECT_TRUE(w.posts->posts().empty());
}

} // namespace
