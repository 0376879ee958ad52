// The transport's C interface over the mock host: argument checks and their
// order, error objects, the run loop and the event accessors.

#include "ble/libble.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" int libble_header_check_from_c(void);

namespace {

constexpr std::uint64_t kNear = 0x0453005E0000;
constexpr std::uint64_t kNear2 = 0x0753005E0000;
constexpr std::uint64_t kVav = 0x0253005E0000;

// Owns a context and frees it at the end of the test.
struct Context {
    // Throws because gtest's ASSERT macros return from the function and can't be used in a
    // constructor. The exception fails the test before its body touches a null context.
    Context()
    {
        if (libble_init_context(&context, nullptr) != LIBBLE_SUCCESS)
            throw std::runtime_error("libble_init_context failed");
    }
    ~Context() { libble_free_context(context, nullptr); }
    // A copy would hold the same pointer, and both destructors would free it.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    libble_context_t* context = nullptr;
};

// `connected` 1 gives a host that accepts requests, 0 one that is present but refuses them. If the
// constructor throws, the Context base is already complete, so its destructor still frees the
// context.
struct MockContext : Context {
    explicit MockContext(int connected)
    {
        if (libble_init_mock_host(context, connected, nullptr) != LIBBLE_SUCCESS)
            throw std::runtime_error("libble_init_mock_host failed");
    }
};

// The message is a copy, so it can be compared after the error object is gone.
struct Outcome {
    libble_result_t result;
    std::string message; // empty when no error object came back
};

// Calls once with an error out-parameter and once without: both must give the
// same code, and the second must not allocate (the leak checker of the
// address-sanitizer run sees it if it does).
Outcome callTwice(const std::function<libble_result_t(libble_error_t**)>& call)
{
    // Starts as null so that a call which sets no error can be told from one that does.
    libble_error_t* error = nullptr;
    Outcome outcome{call(&error), ""};
    if (error) {
        // The text is copied into the outcome before the error object that owns it is freed.
        outcome.message = libble_error_cstring(error);
        libble_free_error(error);
    }
    // The request is really made a second time, so `call` must leave the context as it found it.
    // The failing calls in the table do; a call that succeeds and queues an event or creates a
    // host would not.
    EXPECT_EQ(call(nullptr), outcome.result) << "without an error out-parameter";
    return outcome;
}

// A handler that records a copy of each event and stops after `stopAfter`
// events (0: never).
struct Recorder {
    std::vector<libble::Event> events;
    // Compared with the count after the new event is stored. That count is at least 1, so 0 never
    // matches. Equality also means the stop happens once: with 1, a second run on the same
    // recorder starts at a count of 2 and goes on.
    std::size_t stopAfter = 0;

    // Static, so that it can be passed as a plain function pointer; the recorder comes back
    // through `self`, which run() sets to `this`.
    static libble_callback_result_t handle(void* self, const libble_event_t* event)
    {
        auto* recorder = static_cast<Recorder*>(self);
        // The event is copied because the tests look at it after the run has returned.
        recorder->events.push_back(*event);
        return recorder->events.size() == recorder->stopAfter ? LIBBLE_CALLBACK_STOP : LIBBLE_CALLBACK_CONTINUE;
    }

    libble_result_t run(libble_context_t* context, std::uint32_t durationMs)
    {
        return libble_run(context, durationMs, &Recorder::handle, this, nullptr);
    }

    // The event codes in order of arrival, so that one comparison checks the kinds, their number
    // and their order.
    std::vector<std::uint32_t> types() const
    {
        std::vector<std::uint32_t> codes;
        for (const auto& event : events)
            codes.push_back(libble_event_type(&event));
        return codes;
    }
};

TEST(LibbleApi, HeaderCompilesAsC)
{
    EXPECT_EQ(libble_header_check_from_c(), 1);
}

TEST(LibbleApi, ChecksRunInTheirOrderWithTheirCodesAndMessages)
{
    // The three contexts are shared by all rows and captured by reference, so they are declared
    // before the table and outlive it. A row must not change them, or later rows would meet
    // another state.
    Context bare;         // no host
    MockContext ready(1); // a usable host
    MockContext down(0);  // a host that refuses everything
    libble_context_t* const none = nullptr;
    const std::uint64_t addresses[] = {kNear};
    // One byte over the 20-byte limit; the row that stays within the limit passes the same array
    // with size 20.
    const std::uint8_t value[21] = {};
    auto noHandler = libble_handler_t(nullptr);

    struct Row {
        const char* what;
        std::function<libble_result_t(libble_error_t**)> call;
        libble_result_t result;
        const char* message;
    };
    const libble_result_t kArg = LIBBLE_ERROR_INVALID_ARGUMENT;
    const libble_result_t kRun = LIBBLE_ERROR_RUNTIME;
    const char* kNoContext = "context must not be NULL";
    const char* kNoHost = "Host not initialized";
    const char* kHasHost = "Host already initialized";
    // Rows with several bad arguments fix which check comes first. libble_connect with no context,
    // no list and count 0 reports the context; on a context without a host it reports the host;
    // with a usable host it reports the list before the count. libble_write_attribute likewise
    // reports 21 bytes before the null value. libble_run differs: a null handler on a context
    // without a host is reported as the handler, an invalid argument. A refusing host still counts
    // as a host, so a second one is turned down.
    const std::vector<Row> rows = {
        {"init_context", [&](auto e) { return libble_init_context(nullptr, e); }, kArg, "out_context must not be NULL"},
        {"free_context", [&](auto e) { return libble_free_context(none, e); }, kArg, kNoContext},
        {"init_host null", [&](auto e) { return libble_init_host(none, e); }, kArg, kNoContext},
        {"init_host twice", [&](auto e) { return libble_init_host(ready.context, e); }, kRun, kHasHost},
        {"init_host_on_port null", [&](auto e) { return libble_init_host_on_port(none, "/dev/null", e); }, kArg,
         kNoContext},
        {"init_host_on_port twice",
         [&](auto e) { return libble_init_host_on_port(ready.context, "/nonexistent/port", e); }, kRun, kHasHost},
        {"init_mock_host null", [&](auto e) { return libble_init_mock_host(none, 1, e); }, kArg, kNoContext},
        {"init_mock_host twice", [&](auto e) { return libble_init_mock_host(down.context, 1, e); }, kRun,
         kHasHost},
        {"discover null", [&](auto e) { return libble_discover(none, 1, e); }, kArg, kNoContext},
        {"discover no host", [&](auto e) { return libble_discover(bare.context, 1, e); }, kRun, kNoHost},
        {"discover host down", [&](auto e) { return libble_discover(down.context, 1, e); }, kRun,
         "Cannot discover while mock host is disconnected."},
        {"start_discovery null", [&](auto e) { return libble_start_discovery(none, e); }, kArg, kNoContext},
        {"start_discovery no host", [&](auto e) { return libble_start_discovery(bare.context, e); }, kRun, kNoHost},
        {"connect null, bad arguments", [&](auto e) { return libble_connect(none, nullptr, 0, e); }, kArg,
         kNoContext},
        {"connect no host, bad arguments", [&](auto e) { return libble_connect(bare.context, nullptr, 0, e); },
         kRun, kNoHost},
        {"connect null list, count 0", [&](auto e) { return libble_connect(ready.context, nullptr, 0, e); }, kArg,
         "mac_addresses must not be NULL"},
        {"connect count 0", [&](auto e) { return libble_connect(ready.context, addresses, 0, e); }, kArg,
         "count must not be 0"},
        {"connect host down", [&](auto e) { return libble_connect(down.context, addresses, 1, e); }, kRun,
         "Cannot connect to mock peripheral while mock host is disconnected."},
        {"idle null", [&](auto e) { return libble_idle(none, e); }, kArg, kNoContext},
        {"idle no host", [&](auto e) { return libble_idle(bare.context, e); }, kRun, kNoHost},
        {"disconnect null", [&](auto e) { return libble_disconnect(none, 0, e); }, kArg, kNoContext},
        {"disconnect no host", [&](auto e) { return libble_disconnect(bare.context, 0, e); }, kRun, kNoHost},
        {"request_rssi null", [&](auto e) { return libble_request_rssi(none, 0, e); }, kArg, kNoContext},
        {"request_rssi no host", [&](auto e) { return libble_request_rssi(bare.context, 0, e); }, kRun, kNoHost},
        {"request_rssi host down", [&](auto e) { return libble_request_rssi(down.context, 0, e); }, kRun,
         "Cannot request RSSI while mock host is disconnected."},
        {"write null, bad arguments", [&](auto e) { return libble_write_attribute(none, 0, 3, nullptr, 21, e); },
         kArg, kNoContext},
        {"write no host, bad arguments",
         [&](auto e) { return libble_write_attribute(bare.context, 0, 3, nullptr, 21, e); }, kRun, kNoHost},
        {"write 21 bytes, null value",
         [&](auto e) { return libble_write_attribute(ready.context, 0, 3, nullptr, 21, e); }, kArg,
         "size cannot be more than LIBBLE_ATTRIBUTE_MAX_VALUE_BYTES bytes"},
        {"write 21 bytes", [&](auto e) { return libble_write_attribute(ready.context, 0, 3, value, 21, e); }, kArg,
         "size cannot be more than LIBBLE_ATTRIBUTE_MAX_VALUE_BYTES bytes"},
        // Would have read through a null pointer in the host.
        {"write null value", [&](auto e) { return libble_write_attribute(ready.context, 0, 3, nullptr, 1, e); },
         kArg, "value must not be NULL"},
        {"write host down", [&](auto e) { return libble_write_attribute(down.context, 0, 3, value, 20, e); }, kRun,
         "Cannot write attribute while mock host is disconnected."},
        {"read null", [&](auto e) { return libble_read_attribute(none, 0, 3, e); }, kArg, kNoContext},
        {"read no host", [&](auto e) { return libble_read_attribute(bare.context, 0, 3, e); }, kRun, kNoHost},
        {"run null, null handler", [&](auto e) { return libble_run(none, 1, noHandler, nullptr, e); }, kArg,
         kNoContext},
        {"run null handler", [&](auto e) { return libble_run(bare.context, 1, noHandler, nullptr, e); }, kArg,
         "callback must not be NULL"},
    };
    // Each row goes through callTwice, so code and message are checked with an error out-parameter
    // and the code again without one. `what` names the row in a failure, since the loop gives them
    // all the same source line.
    for (const Row& row : rows) {
        const Outcome outcome = callTwice(row.call);
        EXPECT_EQ(outcome.result, row.result) << row.what;
        EXPECT_EQ(outcome.message, row.message) << row.what;
    }
}

TEST(LibbleApi, SuccessLeavesTheErrorOutParameterUntouched)
{
    // Its host-connected event is queued during setup and is the first one the recorder sees at
    // the end.
    MockContext ready(1);
    const std::uint8_t value[20] = {'n'};
    // An address that is never dereferenced, only compared. It differs from null, so a call that
    // clears the out-parameter on success fails the test as much as one that stores an error.
    libble_error_t* const sentinel = reinterpret_cast<libble_error_t*>(0x1);
    Recorder recorder;
    // Filled by the first call, given a host by the second and freed by the third. The lambdas
    // capture it by reference, so each sees the value the one before left, and these three must
    // stay in this order.
    libble_context_t* extra = nullptr;
    const std::vector<std::function<libble_result_t(libble_error_t**)>> calls = {
        [&](auto e) { return libble_init_context(&extra, e); },
        [&](auto e) { return libble_init_mock_host(extra, 1, e); },
        [&](auto e) { return libble_free_context(extra, e); },
        [&](auto e) { return libble_connect(ready.context, &kNear, 1, e); },
        [&](auto e) { return libble_discover(ready.context, 0, e); },
        [&](auto e) { return libble_write_attribute(ready.context, 0, 3, value, 20, e); },
        [&](auto e) { return libble_write_attribute(ready.context, 0, 3, nullptr, 0, e); },
        [&](auto e) { return libble_read_attribute(ready.context, 7, 3, e); },
        [&](auto e) { return libble_idle(ready.context, e); },
        [&](auto e) { return libble_run(ready.context, 1, &Recorder::handle, &recorder, e); },
    };
    // The calls run in list order on shared contexts. The run comes last because it collects what
    // the earlier calls queued on `ready`.
    for (const auto& call : calls) {
        libble_error_t* error = sentinel;
        EXPECT_EQ(call(&error), LIBBLE_SUCCESS);
        EXPECT_EQ(error, sentinel);
    }
    // Only four events for all those calls: the host, the connection and one completion for each
    // write, the empty write with a null value included. Discovery for 0 ms, going idle and the
    // read on connection 7, which was never connected, succeed without queuing anything. Events of
    // `extra` belong to that context and don't appear here.
    EXPECT_EQ(recorder.types(), (std::vector<std::uint32_t>{LIBBLE_EVENT_HOST_CONNECTED, LIBBLE_EVENT_CONNECTED,
                                                            LIBBLE_EVENT_WRITE_COMPLETED, LIBBLE_EVENT_WRITE_COMPLETED}));
}

TEST(LibbleApi, ErrorObjectFunctionsTolerateNull)
{
    // An empty string instead of null lets callers print the text without first checking whether
    // there was an error.
    EXPECT_STREQ(libble_error_cstring(nullptr), "");
    libble_free_error(nullptr);
}

TEST(LibbleApi, RssiThresholdNeedsAHost)
{
    Context bare;
    MockContext ready(1);
    MockContext down(0);
    // There is no error out-parameter here, so 0 stands for a missing context or host. A host that
    // is down still reports its threshold.
    EXPECT_EQ(libble_get_rssi_threshold(nullptr), 0);
    EXPECT_EQ(libble_get_rssi_threshold(bare.context), 0);
    EXPECT_EQ(libble_get_rssi_threshold(ready.context), -39);
    EXPECT_EQ(libble_get_rssi_threshold(down.context), -39);
}

TEST(LibbleApi, FailedPortHostLeavesTheContextWithoutAHost)
{
    Context context;
    libble_error_t* error = nullptr;
    EXPECT_EQ(libble_init_host_on_port(context.context, "/nonexistent/vav-dongle", &error), LIBBLE_ERROR_RUNTIME);
    // Stops here on null, because the lines below read and free the error object.
    ASSERT_NE(error, nullptr);
    // Only a non-empty text is required; the wording of a failed port open is left free.
    EXPECT_NE(std::string(libble_error_cstring(error)), "");
    libble_free_error(error);
    // The failed attempt must not leave a half-made host behind. Discovery then reports that there
    // is none, and the mock host below can be installed; with a leftover host it would be refused
    // as already initialized.
    EXPECT_EQ(callTwice([&](auto e) { return libble_discover(context.context, 1, e); }).message,
              "Host not initialized");
    EXPECT_EQ(libble_init_mock_host(context.context, 1, nullptr), LIBBLE_SUCCESS);
}

TEST(LibbleApi, RunStopsWhenTheHandlerSaysSoAndTheNextRunGoesOn)
{
    MockContext ready(1);
    const std::uint64_t addresses[] = {kNear, kNear2};
    // The queue now holds three events: host connected, then one connection for each address.
    ASSERT_EQ(libble_connect(ready.context, addresses, 2, nullptr), LIBBLE_SUCCESS);

    Recorder first;
    // Takes exactly one event. The other two must stay queued when the handler stops the run.
    first.stopAfter = 1;
    EXPECT_EQ(first.run(ready.context, 0), LIBBLE_SUCCESS); // no deadline: only the handler ends it
    EXPECT_EQ(first.types(), std::vector<std::uint32_t>{LIBBLE_EVENT_HOST_CONNECTED});

    Recorder rest;
    // Both connections were queued before this run began, so a 1 ms limit is enough to collect
    // them.
    EXPECT_EQ(rest.run(ready.context, 1), LIBBLE_SUCCESS);
    EXPECT_EQ(rest.types(), (std::vector<std::uint32_t>{LIBBLE_EVENT_CONNECTED, LIBBLE_EVENT_CONNECTED}));

    Recorder empty;
    EXPECT_EQ(empty.run(ready.context, 5), LIBBLE_SUCCESS); // returns at its deadline with nothing queued
    EXPECT_TRUE(empty.events.empty());
}

TEST(LibbleApi, RunWithoutDeadlineWaitsForAnEventFromAnotherThread)
{
    MockContext ready(1);
    // Takes the host-connected event out of the queue. Otherwise the recorder below, which stops
    // after one event, would stop on that one without ever waiting.
    Recorder drain;
    drain.run(ready.context, 1);

    Recorder waiting;
    waiting.stopAfter = 1;
    // launch::async puts the run on its own thread, so that it can block while this thread makes
    // requests on the same context. If the thread starts late, the event waits in the queue and
    // the result is the same.
    auto run = std::async(std::launch::async, [&] { return waiting.run(ready.context, 0); });
    // Succeeds without an event because nothing is connected in slot 0. An event here would end
    // the run early, and the address check below would fail.
    ASSERT_EQ(libble_request_rssi(ready.context, 0, nullptr), LIBBLE_SUCCESS); // empty slot: no event
    ASSERT_EQ(libble_connect(ready.context, &kVav, 1, nullptr), LIBBLE_SUCCESS);
    // Waits for the other thread to finish, so the recorder isn't read while the handler may still
    // be adding to it.
    EXPECT_EQ(run.get(), LIBBLE_SUCCESS);
    ASSERT_EQ(waiting.events.size(), 1u);
    EXPECT_EQ(libble_event_address(&waiting.events[0]), kVav);
}

TEST(LibbleApi, WhatTheHandlerThrowsEndsTheRunAsAnErrorAndLeavesTheRestQueued)
{
    // `toss` throws from inside the handler; `message` is the text that must come back through the
    // error object.
    struct Row {
        std::function<void()> toss;
        const char* message;
    };
    // A std::exception passes on its own text. Anything else, such as the int, has none and gets a
    // fixed one.
    const std::vector<Row> rows = {
        {[] { throw std::logic_error("handler broke"); }, "handler broke"},
        {[] { throw 42; }, "Unknown internal error"},
    };
    for (const Row& row : rows) {
        // A new context for each row, so that each starts with the same three queued events.
        MockContext ready(1);
        const std::uint64_t addresses[] = {kNear, kNear2};
        ASSERT_EQ(libble_connect(ready.context, addresses, 2, nullptr), LIBBLE_SUCCESS);
        // Has no captures, so it converts to the plain function pointer libble_run takes; what to
        // throw arrives through the user pointer.
        auto handler = [](void* toss, const libble_event_t*) -> libble_callback_result_t {
            (*static_cast<std::function<void()>*>(toss))();
            return LIBBLE_CALLBACK_CONTINUE;
        };
        // `row` is const and the user pointer is not, so the handler gets a modifiable copy.
        std::function<void()> toss = row.toss;
        // Runs once and not through callTwice, because a second run would throw on the next event
        // and take it out of the queue.
        const Outcome outcome = [&] {
            libble_error_t* error = nullptr;
            Outcome o{libble_run(ready.context, 1, handler, &toss, &error), ""};
            if (error)
                o.message = libble_error_cstring(error);
            libble_free_error(error);
            return o;
        }();
        EXPECT_EQ(outcome.result, LIBBLE_ERROR_RUNTIME);
        EXPECT_EQ(outcome.message, row.message);
        Recorder rest;
        rest.run(ready.context, 1);
        // The handler threw on the host-connected event. That event counts as delivered and
        // doesn't come again, while the two connections behind it are still there.
        EXPECT_EQ(rest.types(), (std::vector<std::uint32_t>{LIBBLE_EVENT_CONNECTED, LIBBLE_EVENT_CONNECTED}));
    }
}

// A client of the interface as the hub is one: scan, connect to a near
// armband, read and write from inside the handler (the handler holds no
// transport lock), disconnect. Every field is read through the C accessors.
TEST(LibbleApi, HandlerDrivesAScanConnectReadWriteSession)
{
    // One run carries the whole session: each request is made from the handler on an earlier
    // event, and its answer comes back as a later event of the same run.
    MockContext ready(1);
    struct Client {
        libble_context_t* context;
        std::vector<std::string> log;
        // 0 means that no armband has been picked yet.
        std::uint64_t chosen = 0;

        static libble_callback_result_t handle(void* self, const libble_event_t* event)
        {
            return static_cast<Client*>(self)->onEvent(event);
        }

        libble_callback_result_t onEvent(const libble_event_t* event)
        {
            const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(1);
            const std::uint8_t size = libble_event_data_size(event, &data);
            EXPECT_NE(data, nullptr);
            // The data pointer is optional; the size is the same without it.
            EXPECT_EQ(libble_event_data_size(event, nullptr), size);
            EXPECT_NE(libble_event_timestamp(event), 0u);
            const std::uint8_t* uuid = libble_event_service_uuid(event);
            // Checked for every event of the session: a service UUID with scan results, null with
            // all others.
            EXPECT_EQ(uuid != nullptr, libble_event_type(event) == LIBBLE_EVENT_SCAN_RESULT);
            const std::uint8_t connection = libble_event_connection(event);
            switch (libble_event_type(event)) {
            case LIBBLE_EVENT_HOST_CONNECTED:
                EXPECT_EQ(libble_start_discovery(context, nullptr), LIBBLE_SUCCESS);
                break;
            case LIBBLE_EVENT_SCAN_RESULT:
                // The control service's last byte (UUID least significant first).
                if (!chosen && uuid[15] == 0xd5 && libble_event_rssi(event) >= libble_get_rssi_threshold(context)) {
                    // Set before connecting, because libble_connect takes its address from here.
                    // Being non-zero, it also makes the handler pass over further scan results, so
                    // only one connection is requested. A signal equal to the threshold counts as
                    // near.
                    chosen = libble_event_address(event);
                    EXPECT_EQ(libble_idle(context, nullptr), LIBBLE_SUCCESS);
                    EXPECT_EQ(libble_connect(context, &chosen, 1, nullptr), LIBBLE_SUCCESS);
                }
                break;
            case LIBBLE_EVENT_CONNECTED: {
                log.push_back("connected " + std::to_string(connection));
                EXPECT_EQ(libble_event_address(event), chosen);
                const std::uint8_t name[] = {'L', 'e', 'f', 't'};
                // The requests are made in the order the log expects their answers. The write
                // comes before the read, so the read returns the new name, "Left", and the signal
                // reading comes last and triggers the disconnect.
                EXPECT_EQ(libble_write_attribute(context, connection, 0x03, name, 4, nullptr), LIBBLE_SUCCESS);
                EXPECT_EQ(libble_read_attribute(context, connection, 0x03, nullptr), LIBBLE_SUCCESS);
                EXPECT_EQ(libble_request_rssi(context, connection, nullptr), LIBBLE_SUCCESS);
                break;
            }
            case LIBBLE_EVENT_ATTRIBUTE_VALUE:
                log.push_back("value " + std::to_string(libble_event_handle(event)) + " " +
                              std::string(reinterpret_cast<const char*>(data), size));
                EXPECT_EQ(libble_event_address(event), libble_event_handle(event)); // upper bits 0
                break;
            case LIBBLE_EVENT_WRITE_COMPLETED:
                // The event's data is a 16-bit number, low byte first: bytes 0x01 0x02 would be
                // logged as 513. The mock host gives 0.
                log.push_back("written " + std::to_string(libble_event_handle(event)) + " " +
                              std::to_string(data[0] | data[1] << 8));
                break;
            case LIBBLE_EVENT_RSSI:
                log.push_back("rssi " + std::to_string(libble_event_rssi(event)));
                EXPECT_EQ(libble_disconnect(context, connection, nullptr), LIBBLE_SUCCESS);
                break;
            case LIBBLE_EVENT_DISCONNECTED:
                log.push_back("disconnected " + std::to_string(connection));
                // The run has no deadline, so this is what ends it.
                return LIBBLE_CALLBACK_STOP;
            default:
                // An unplanned event goes into the log as well and so breaks the comparison at the
                // end.
                log.push_back("unexpected " + std::to_string(libble_event_type(event)));
            }
            return LIBBLE_CALLBACK_CONTINUE;
        }
    } client{ready.context, {}};

    ASSERT_EQ(libble_run(ready.context, 0, &Client::handle, &client, nullptr), LIBBLE_SUCCESS);
    EXPECT_EQ(client.chosen, kNear);
    // The complete log in order: a missing, repeated or reordered answer fails here.
    EXPECT_EQ(client.log,
              (std::vector<std::string>{"connected 0", "written 3 0", "value 3 Left", "rssi -39", "disconnected 0"}));
}

} // namespace
