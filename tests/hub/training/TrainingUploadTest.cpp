// The training-data upload at a loopback HTTP server: the exact request
// bytes, where the request goes, and the poster's bounded life.

#include "hub/training/HttpPoster.h"
#include "hub/training/TrainingApi.h"
#include "hub/training/TrainingDataset.h"
#include "hub/zizidu.h"
#include "tests/hub/training/TrainingFixtures.h"
#include "tests/hub/training/TrainingText.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackListeners.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zizidu::training;
using namespace trainingtest;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;

namespace {

constexpr auto kWait = 60s;

// A loopback server on an ephemeral port that reads each request whole (the
// header block, then Content-Length bytes of body) and keeps its bytes.
class LoopbackServer {
public:
    LoopbackServer()
        : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))
    {
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackServer()
    {
        stopping_ = true;
        // Wakes the accept with a connection of our own.
        try {
            boost::asio::io_context io;
            tcp::socket poke(io);
            poke.connect(acceptor_.local_endpoint());
        } catch (const std::exception&) {
        }
        thread_.join();
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
private:
    void serve()
    {
        while (!stopping_) {
            tcp::socket socket(io_);
            boost::system::error_code error;
            acceptor_.accept(socket, error);
            if (error || stopping_)
                break;
            std::string request = readRequest(socket);
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(std::move(request));
        }
    }

    static std::string readRequest(tcp::socket& socket)
    {
        boost::asio::streambuf buffer;
        boost::system::error_code error;
        boost::asio::read_until(socket, buffer, "\r\n\r\n", error);
        std::string text(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
        const std::size_t headerEnd = text.find("\r\n\r\n");
        const std::string key = "Content-Length: ";
        const std::size_t length = text.find(key);
        if (headerEnd != std::string::npos && length != std::string::npos && length < headerEnd) {
            const std::size_t total = headerEnd + 4 + std::stoul(text.substr(length + key.size()));
            if (text.size() < total) {
                std::string rest(total - text.size(), '\0');
                const std::size_t got = boost::asio::read(socket, boost::asio::buffer(&rest[0], rest.size()), error);
                text += rest.substr(0, got);
            }
        }
        // The client closes without reading a reply.
        return text;
    }

    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Sets VAV_CONNECT_SERVICES_URL (or clears it) for the object's lifetime.
class ServicesUrl {
public:
    explicit ServicesUrl(const std::string& url)
    {
        if (url.empty())
            ::unsetenv(kName);
        else
            ::setenv(kName, url.c_str(), 1);
    }
    ~ServicesUrl() { ::unsetenv(kName); }

private:
    static constexpr const char* kName = "VAV_CONNECT_SERVICES_URL";
};

// The outcomes that the process's upload poster reports, for as long as
// the object lives.
class UploadOutcomes {
public:
    UploadOutcomes()
    {
        trainingUploads().setCompletionHook([this](const HttpPoster::Outcome& outcome) {
            std::lock_guard<std::mutex> lock(mutex_);
            outcomes_.push_back(outcome);
        });
    }
    ~UploadOutcomes() { trainingUploads().setCompletionHook(nullptr); }

    std::vector<HttpPoster::Outcome> all() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return outcomes_;
    }
    bool waitFor(std::size_t count) const
    {
        return vavtest::eventually([&] { return all().size() >= count; }, kWait);
    }

private:
    mutable std::mutex mutex_;
    std::vector<HttpPoster::Outcome> outcomes_;
};

zizidu_result_t send(TrainingDataset& dataset, std::string* message = nullptr)
{
    zizidu_error_details_t error = nullptr;
    const zizidu_result_t result = zizidu_send_training_data(dataset.handle(), &error);
    if (message)
        *message = error ? zizidu_error_cstring(error) : "";
    zizidu_free_error_details(error);
    return result;
}

class TrainingUploadTest : public ::testing::Test {
protected:
    ConnectedArmband armband;
    TrainingDataset dataset{armband.session, fakeClock(300ms)};
    UploadOutcomes outcomes;

    void TearDown() override
    {
        stopTrainingUploads();
        trainingUploads().setDeadline(HttpPoster::kDeadline);
    }
};

TEST_F(TrainingUploadTest, TheServerReceivesTheDocumentInOnePostToEvent)
{
    LoopbackServer server;
    ServicesUrl url(server.url());
    fillDataset(dataset, structuredPose);
    ASSERT_EQ(zizidu_training_data_add_metadata(dataset.handle(), "uuid", "0c9f", nullptr), zizidu_success);

    ASSERT_EQ(send(dataset), zizidu_success);
    ASSERT_TRUE(outcomes.waitFor(1));
    ASSERT_TRUE(vavtest::eventually([&] { return server.requests().size() == 1; }, kWait));

    const std::string request = server.requests()[0];
    const std::string id = sessionIdOf(request);
    EXPECT_TRUE(isVersion4Uuid(id)) << id;
    const std::string body =
        expectedDocument(structuredPose, "1.5.111.7", "00-00-5e-00-53-05", id, {{"uuid", "0c9f"}});
    EXPECT_EQ(request, "POST /event/ HTTP/1.1\r\n"
                       "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                       "Connection: close\r\n"
                       "Content-Type: application/json\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n"
                       "\r\n" + body);
    EXPECT_EQ(outcomes.all()[0].path, "/event/");
    EXPECT_EQ(outcomes.all()[0].error, "");
}

TEST_F(TrainingUploadTest, AnIncompleteDatasetPostsNothingAndLaterPostsGoOutInOrder)
{
    LoopbackServer server;
    ServicesUrl url(server.url());

    // Nothing gathered yet.
    std::string message;
    EXPECT_EQ(send(dataset, &message), zizidu_error);
    EXPECT_EQ(message, "Invalid number of samples in collected sensor data: 0");

    fillDataset(dataset, structuredPose);
    ASSERT_EQ(send(dataset), zizidu_success);
    ASSERT_EQ(send(dataset), zizidu_success);
    // The dataset may go once the call has returned.
    ASSERT_TRUE(outcomes.waitFor(2));
    ASSERT_TRUE(vavtest::eventually([&] { return server.requests().size() == 2; }, kWait));
    EXPECT_EQ(outcomes.all().size(), 2u) << "the refused send posted something";
    const auto requests = server.requests();
    EXPECT_NE(sessionIdOf(requests[0]), sessionIdOf(requests[1]));
}

TEST_F(TrainingUploadTest, WithoutAServicesUrlNothingLeavesTheMachine)
{
    ServicesUrl url("");
    fillDataset(dataset, structuredPose);
    ASSERT_EQ(send(dataset), zizidu_success);
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.all()[0].error, "no service host is configured (device-data.vez-urezora.invalid)");

    // A malformed URL is refused at the call, not swallowed on the way.
    ServicesUrl bad("https://127.0.0.1:1");
    std::string message;
    EXPECT_EQ(send(dataset, &message), zizidu_error);
    EXPECT_EQ(message, "VAV_CONNECT_SERVICES_URL must have the form http://host[:port], not \"https://127.0.0.1:1\"");
}

// A post that the server cannot take quickly: far more than the socket
// buffers hold, so the write waits for a reader.
HttpRequest largePost(const std::string& url, const std::string& path = "/stuck/")
{
    HttpRequest request;
    request.endpoint = ServiceEndpoint::fromUrl(url);
    request.path = path;
    request.contentType = "application/octet-stream";
    request.body.assign(64 << 20, 'x');
    return request;
}

// A send the upload queue refuses (full behind a post that cannot finish)
// fails at the call: a caller told "sent" would thank the user for data that
// never leaves.
TEST_F(TrainingUploadTest, ASendTheFullQueueRefusesFailsAtTheCall)
{
    vavtest::HostileListener server;
    ServicesUrl url(server.url());
    ASSERT_TRUE(trainingUploads().post(largePost(server.url())));
    ASSERT_TRUE(vavtest::eventually([&] { return server.accepted() == 1; }, kWait));

    fillDataset(dataset, structuredPose);
    int accepted = 0;
    zizidu_result_t result = zizidu_success;
    std::string message;
    while (accepted <= 64 && (result = send(dataset, &message)) == zizidu_success)
        ++accepted;
    EXPECT_EQ(accepted, 16) << "the queue's capacity";
    EXPECT_EQ(result, zizidu_error_runtime);
    EXPECT_EQ(message, "Training data not sent: too many uploads are waiting, or the hub is shutting down");
}

// An upload ends by one deadline for its lookup, connect and write
// together, however slowly the server takes each, and ending so is a
// failure that names the step it waited on. The posts go through the
// process's upload poster in the upload's request form.
TEST_F(TrainingUploadTest, AnUploadToAStallingServerFailsAtTheDeadline)
{
    using vavtest::HostileListener;
    using Accepts = HostileListener::Accepts;
    struct Case {
        const char* server;
        Accepts accepts;
        std::chrono::milliseconds readEvery;
        // When a server that does not accept yet starts to: 0, never.
        std::chrono::milliseconds acceptAfter;
        const char* step;
    };
    const Case cases[] = {
        {"never accepts", Accepts::NotYet, 0ms, 0ms, "connecting"},
        {"accepts, never reads", Accepts::AtOnce, 0ms, 0ms, "writing"},
        {"reads a byte every half second", Accepts::AtOnce, 500ms, 0ms, "writing"},
        // The connect takes a good part of the deadline (the kernel sends
        // the dropped SYN again after a second): the write gets the rest.
        {"accepts after half a second, never reads", Accepts::NotYet, 0ms, 500ms, "writing"},
    };
    const auto deadline = 2s;
    trainingUploads().setDeadline(deadline);
    std::size_t posted = 0;
    for (const Case& c : cases) {
        HostileListener server(c.accepts, c.readEvery);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(trainingUploads().post(largePost(server.url(), "/event/"))) << c.server;
        ++posted;
        if (c.acceptAfter > 0ms) {
            std::this_thread::sleep_for(c.acceptAfter);
            server.acceptFromNow();
        }
        // The deadline runs from when the request's bytes are made; making
        // this 64 MB body takes seconds under a sanitizer on a busy machine.
        const auto making = 10s;
        ASSERT_TRUE(vavtest::eventually([&] { return outcomes.all().size() == posted; }, 2 * deadline + making))
            << c.server;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, deadline) << c.server;
        EXPECT_EQ(outcomes.all().back().error, "not sent within 2000 ms (still " + std::string(c.step) + ")")
            << c.server;
        if (c.readEvery > 0ms) {
            EXPECT_GT(server.bytesRead(), 0u) << c.server << ": the server never read";
        }
    }
}

// An upload that is still under way when the hub shuts down is cancelled and
// its worker joined by then, not only when the process exits.
std::size_t threadCount()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The upload worker ends with the hub that started it, not only at exit.
TEST_F(TrainingUploadTest, HubShutdownJoinsTheUploadWorker)
{
    LoopbackServer server;
    ServicesUrl url(server.url());
    ::setenv("VAV_CONNECT_MOCK_HOST", "1", 1);
    const std::size_t before = threadCount();
    zizidu_hub_t hub = nullptr;
    ASSERT_EQ(zizidu_init_hub(&hub, "com.example.upload", nullptr), zizidu_success);
    fillDataset(dataset, structuredPose);
    ASSERT_EQ(send(dataset), zizidu_success);
    ASSERT_TRUE(outcomes.waitFor(1));

    EXPECT_EQ(zizidu_shutdown_hub(hub, nullptr), zizidu_success);
    ::unsetenv("VAV_CONNECT_MOCK_HOST");
    EXPECT_EQ(threadCount(), before) << "a thread outlived the hub";
}

TEST(HttpPosterTest, StopCancelsAStuckPostDropsTheQueuedOnesAndJoins)
{
    vavtest::HostileListener server;
    std::mutex mutex;
    std::vector<HttpPoster::Outcome> outcomes;
    {
        HttpPoster poster(60s, 2);
        poster.setCompletionHook([&](const HttpPoster::Outcome& outcome) {
            std::lock_guard<std::mutex> lock(mutex);
            outcomes.push_back(outcome);
        });

        const HttpRequest stuck = largePost(server.url());
        ASSERT_TRUE(poster.post(stuck));
        ASSERT_TRUE(vavtest::eventually([&] { return server.accepted() == 1; }, kWait));

        HttpRequest queued = stuck;
        queued.path = "/queued/";
        queued.body = "{}";
        EXPECT_TRUE(poster.post(queued));
        EXPECT_TRUE(poster.post(queued));
        EXPECT_FALSE(poster.post(queued)) << "a full queue drops the post";

        // Returns although the post would wait a minute for its write.
        poster.stop(100ms);
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].path, "/stuck/");
        EXPECT_EQ(outcomes[0].error, "cancelled");
    }
    EXPECT_EQ(server.accepted(), 1u) << "a dropped post went out";
}

} // namespace
