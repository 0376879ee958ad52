// The usage envelope: its exact bytes, the identity of a run, the consent
// switch on the wire, the echo switches of a real process, and the recorder
// under concurrent use.

#include "usage/Reporter.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "tests/usage/CapturingReporter.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/usage/UsageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QSysInfo>

#include <atomic>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace usagetest;
using namespace vavtest;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

// Also the child process's argument, so events posted in this process and in the child can be
// checked against the same value.
const char kUuid[] = "6fa459ea-ee8a-3ca4-894e-db77e160355e";

// Pins the body byte for byte, where the tests that parse it would accept any equivalent JSON:
// sorted keys, no spaces, a slash written as \/ and all 16 digits of the timestamp.
TEST(UsageEnvelope, GoldenBytes)
{
    CapturingReporter posts;
    UsageEventRecorder recorder(&posts, kUuid, true, fixedContext(), nullptr);
    picojson::object data;
    data["scriptId"] = picojson::value("com.example/mouse");
    // The third argument chooses how the event is posted: true here ends in a non-blocking post,
    // false in the next call ends in a blocking one.
    recorder.recordUsageEvent("ScriptActive", data, true, 1700000000123456u);
    // An empty object drops the "data" key altogether; it is not sent as {}.
    recorder.recordUsageEvent("VavApplicationExit", picojson::object(), false, 1700000000999999u);

    ASSERT_EQ(posts.posts().size(), 2u);
    EXPECT_EQ(posts.posts()[0].body,
              "{\"appId\":\"com.virovov.vezurezora\",\"data\":[{\"data\":{\"scriptId\":\"com.example\\/mouse\"},"
              "\"eventName\":\"ScriptActive\",\"timestamp\":1700000000123456}],\"operatingSystemName\":\"debian\","
              "\"operatingSystemVersion\":\"12\",\"sessionId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\","
              "\"softwarePlatform\":\"Linux\",\"softwareVersion\":\"1.0.1\","
              "\"uuid\":\"6fa459ea-ee8a-3ca4-894e-db77e160355e\"}");
    EXPECT_FALSE(posts.posts()[0].blocking);
    EXPECT_EQ(posts.posts()[1].body,
              "{\"appId\":\"com.virovov.vezurezora\",\"data\":[{\"eventName\":\"VavApplicationExit\","
              "\"timestamp\":1700000000999999}],\"operatingSystemName\":\"debian\","
              "\"operatingSystemVersion\":\"12\",\"sessionId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\","
              "\"softwarePlatform\":\"Linux\",\"softwareVersion\":\"1.0.1\","
              "\"uuid\":\"6fa459ea-ee8a-3ca4-894e-db77e160355e\"}");
    EXPECT_TRUE(posts.posts()[1].blocking);
}

TEST(UsageEnvelope, NumbersKeepTheirTextsAndNonFiniteOnesBecomeNull)
{
    struct Case {
        double number;
        const char* text;
    };
    const Case cases[] = {
        {0.3f, "0.30000001192092896"}, // a float preference widened to double
        {-1, "-1"},
        {42, "42"},
        {1e20, "1e+20"}, // beyond 2^53 integers take "%.17g"
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        picojson::object data;
        // picojson's own number constructor throws on NaN and infinity, so numbers that may not be
        // finite have to go through jsonNumber, which turns them into null.
        data["value"] = jsonNumber(c.number);
        // Calls the static function directly, so no envelope or recorder state plays a part and
        // the number's text is all that differs between cases.
        EXPECT_EQ(UsageEventRecorder::eventObject("E", data, 1700000000000000u).serialize(),
                  std::string("{\"data\":{\"value\":") + c.text + "},\"eventName\":\"E\",\"timestamp\":1700000000000000}")
            << c.text;
    }

    // Through a report method: a rotation that is not a number still posts.
    CapturingReporter posts;
    VezUrezoraUsageReporter usage(&posts, kUuid, true, fixedContext(), nullptr);
    usage.reportSyncedVav("m", "f", vav::Arm::Left, vav::XDirection::TowardElbow, std::nanf(""),
                          vav::WarmupState::Warm);
    ASSERT_EQ(posts.posts().size(), 1u);
    EXPECT_TRUE(parseEnvelope(posts.posts()[0].body).data.get("rotation").is<picojson::null>());
}

TEST(UsageIdentity, TheRunIsReadFromTheSystemWithANewSessionEachTime)
{
    const UsageContext first = UsageContext::current();
    const UsageContext second = UsageContext::current();
    EXPECT_EQ(first.operatingSystemName, QSysInfo::productType().toStdString());
    EXPECT_EQ(first.operatingSystemVersion, QSysInfo::productVersion().toStdString());
    EXPECT_EQ(first.sessionId.size(), 36u);
    // The form of a random UUID: 32 lowercase hex digits and 4 hyphens make the 36 characters, and
    // the third group starts with 4. Surrounding braces would fail both checks.
    EXPECT_TRUE(std::regex_match(first.sessionId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << first.sessionId;
    EXPECT_NE(first.sessionId, second.sessionId);
}

// Off at start: nothing leaves until the user allows collection, whose
// change is then the first post; switching it off is posted, then nothing
// more. A later post of another reporter shows that nothing else came.
TEST(UsageConsent, TheSwitchOnTheWireIsProvenByASentinel)
{
    // Locals are destroyed in reverse order, so the reporters go first, then the poster they use,
    // and last the server that receives its posts.
    LoopbackServer server;
    // In place before the poster and the reporters exist, so that their posts reach the loopback
    // server.
    ScopedEnv url("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    zizidu::training::HttpPoster poster(30s, 256, 16u << 20);
    Reporter reporter(poster, {});
    VezUrezoraUsageReporter usage(&reporter, kUuid, false, fixedContext(), nullptr);

    // Of the seven calls, the first two are dropped because collection is off. Allowing it, the
    // script event and switching it off are posted, and the last two are dropped again: three
    // posts in all.
    usage.reportPoseDetected("66-55-44-33-22-11", "1.5.19.2", "fist");
    usage.reportApplicationExit();
    usage.applyAllowDataCollectionChange(true);
    usage.reportScriptLoadedChanged("com.example/one", true);
    usage.applyAllowDataCollectionChange(false);
    usage.reportPoseDetected("66-55-44-33-22-11", "1.5.19.2", "rest");
    usage.reportApplicationExit();
    EXPECT_FALSE(usage.isEnabled());

    // Shares the poster but has its own switch, which is on. Its event is the last one sent, so a
    // post that should have been held back would appear before it in the list of names.
    VezUrezoraUsageReporter sentinel(&reporter, kUuid, true, fixedContext(), nullptr);
    sentinel.reportSystemScreenCount(7);

    // Three posts from the first reporter and one from the sentinel. The indexes used below depend
    // on this count.
    ASSERT_TRUE(server.waitForRequests(4));
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (const std::string& request : server.requests()) {
        const ParsedEvent event = parseEnvelope(bodyOf(request));
        names.push_back(event.name);
        values.push_back(event.data.serialize());
    }
    EXPECT_THAT(names, ElementsAre("AllowDataCollectionPrefChanged", "ScriptLoaded", "AllowDataCollectionPrefChanged",
                                   "SystemScreenCount"));
    EXPECT_EQ(values[0], "{\"value\":true}");
    EXPECT_EQ(values[2], "{\"value\":false}");
    EXPECT_NE(server.requests()[1].find("\"scriptId\":\"com.example\\/one\""), std::string::npos);
    // Key order at every level, compactness and 16-digit timestamps, as received.
    EXPECT_THAT(server.checkBodies(), ElementsAre("ok", "ok", "ok", "ok"));
}

// The exit code stays -1 unless the child finishes, so a run that hangs or does not start fails
// the caller's check for 0.
struct ChildRun {
    std::string out;
    int exitCode = -1;
};

ChildRun runChild(const std::vector<std::pair<const char*, const char*>>& env, const std::string& url)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Clears switches inherited from the shell that runs the tests. They must be removed, not
    // emptied: an empty VAV_CONNECT_SEND_EVENTS_TO_STAGING still sends to staging.
    for (const char* name : {"VAV_CONNECT_LOG_EVENTS_WITH_NAME", "VAV_CONNECT_LOG_EVENT_BATCHES",
                             "VAV_CONNECT_SEND_EVENTS_TO_STAGING"})
        environment.remove(name);
    for (const auto& entry : env)
        environment.insert(entry.first, entry.second);
    environment.insert("VAV_CONNECT_SERVICES_URL", QString::fromStdString(url));
    child.setProcessEnvironment(environment);
    // Keeps the child's error output out of the captured text, whose lines are counted exactly.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(VAV_USAGE_ECHO_CHILD, {kUuid});
    ChildRun run;
    if (!child.waitForFinished(120000))
        return run;
    run.out = child.readAllStandardOutput().toStdString();
    run.exitCode = child.exitCode();
    return run;
}

// A newline at the end adds no empty entry, so "a\nb\n" gives two lines and an empty text gives
// none.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The echo switches of a real process's standard output; each run posts its
// three events as well, and every run shares the installation's uuid but
// has a session of its own.
TEST(UsageEcho, TheSwitchesOfTheEnvironmentSelectWhatIsPrinted)
{
    LoopbackServer server;
    const std::string pose =
        "{\"data\":{\"firmwareVersion\":\"1.5.19.2\",\"macAddress\":\"66-55-44-33-22-11\",\"pose\":\"fist\"},"
        "\"eventName\":\"PoseDetected\",\"timestamp\":";
    const std::string envelope = "{\"appId\":\"com.virovov.vezurezora\",\"data\":[{";
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::vector<std::string> prefixes; // of the lines before the last
        // Used by every case that does not give its own; the staging case does.
        const char* last = "end: 3 posts, 0 to staging";
    };
    // The child posts a pose, a presentation action and the exit, in that order. The pattern with
    // two alternatives leaves out the pose and prints the other two. The batch switch works by
    // being set at all: with "0" it still prints three envelopes.
    const Case cases[] = {
        {{{"VAV_CONNECT_LOG_EVENTS_WITH_NAME", "Pose.*"}}, {pose}},
        {{{"VAV_CONNECT_LOG_EVENTS_WITH_NAME", "Pose"}}, {}}, // the whole name must match
        {{{"VAV_CONNECT_LOG_EVENTS_WITH_NAME", ""}}, {}},
        {{{"VAV_CONNECT_LOG_EVENTS_WITH_NAME", "("}}, {}}, // not a pattern: nothing, no failure
        {{{"VAV_CONNECT_LOG_EVENTS_WITH_NAME", ".*Vav.*|Presentation.*"}},
         {"{\"data\":{\"action\":\"ZoomIn\"", "{\"eventName\":\"VavApplicationExit\""}},
        {{{"VAV_CONNECT_LOG_EVENT_BATCHES", "0"}}, {envelope, envelope, envelope}},
        {{}, {}},
        {{{"VAV_CONNECT_SEND_EVENTS_TO_STAGING", ""}}, {}, "end: 3 posts, 3 to staging"},
    };
    std::size_t runs = 0;
    for (const Case& c : cases) {
        const std::string label = c.env.empty() ? "(none)" : std::string(c.env[0].first) + "=" + c.env[0].second;
        const ChildRun run = runChild(c.env, server.url());
        ++runs;
        EXPECT_EQ(run.exitCode, 0) << label;
        const std::vector<std::string> printed = lines(run.out);
        // The extra line is the child's closing count. Fatal, because the loop below indexes the
        // printed lines.
        ASSERT_EQ(printed.size(), c.prefixes.size() + 1) << label << "\n" << run.out;
        // Searching backwards from position 0 can match at the start only. The prefixes end before
        // the timestamp's digits, which change from run to run.
        for (std::size_t i = 0; i < c.prefixes.size(); ++i)
            EXPECT_EQ(printed[i].rfind(c.prefixes[i], 0), 0u) << label << ": " << printed[i];
        EXPECT_EQ(printed.back(), c.last) << label;
    }

    // Three posts per run, staging or not, all at the URL's server.
    ASSERT_TRUE(server.waitForRequests(3 * runs));
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3 * runs);
    std::set<std::string> sessions;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string body = bodyOf(requests[i]);
        EXPECT_EQ(field(body, "uuid"), kUuid);
        EXPECT_EQ(field(body, "softwarePlatform"), "Linux");
        EXPECT_EQ(field(body, "softwareVersion"), "1.0.1");
        sessions.insert(field(body, "sessionId"));
    }
    // 24 requests must yield 8 session ids: the posts of one run share an id, and different runs
    // do not.
    EXPECT_EQ(sessions.size(), runs);
    for (const std::string& verdict : server.checkBodies())
        EXPECT_EQ(verdict, "ok");
}

// Run under ThreadSanitizer: the SDK server's thread records while the main
// thread switches collection on and off.
TEST(UsageThreads, RecordingFromTwoThreadsWhileTheSwitchToggles)
{
    CapturingReporter posts;
    std::ostringstream echo;
    ScopedEnv batches("VAV_CONNECT_LOG_EVENT_BATCHES", "1");
    VezUrezoraUsageReporter usage(&posts, kUuid, true, fixedContext(), &echo);
    std::atomic<bool> done{false};
    auto record = [&](const char* app) {
        // Even numbers connect and odd ones disconnect. How many of the 1000 calls get through
        // depends on the toggler's timing, so no fixed total is expected.
        for (int i = 0; i < 500; ++i)
            usage.reportClientConnectionChanged(app, i % 2 == 0);
    };
    std::thread toggler([&] {
        for (int i = 0; !done.load(); ++i)
            usage.applyAllowDataCollectionChange(i % 2 == 0);
    });
    std::thread a(record, "a");
    std::thread b(record, "b");
    a.join();
    b.join();
    // Set after both recorders are joined, so that the switch keeps toggling for as long as they
    // run.
    done = true;
    toggler.join();

    // Every echoed envelope is whole, one per line, and matches a post.
    const std::vector<std::string> printed = lines(echo.str());
    // All three threads have ended, so the stream can be read without a lock. Equal counts mean
    // that no event was echoed without being posted, or posted without its echo.
    EXPECT_EQ(printed.size(), posts.posts().size());
    // Output mixed from two threads would leave a line that does not parse.
    for (const std::string& line : printed)
        EXPECT_TRUE(parseEnvelope(line).parsed) << line;
}

} // namespace
