// The SDK server's C interface over ServerObject.

#include "hub/server/ServerObject.h"
#include "hub/server/zizidu_server.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

using zizidu_server::ServerObject;

// Turns calls on an opaque server handle into calls on the ServerObject behind it, going to its
// protocol for events, armbands and callbacks and to its endpoint for listening counts and log
// lines. Functions that return a result run their body through runGuarded, so a C++ exception
// reaches the C caller as a code and a text. C handlers are wrapped in lambdas that carry their
// user_data. Texts and client records handed out are malloc blocks that the receiver releases
// through zizidu_server_free_string.
struct zizidu_server_client {
    std::uint8_t connected;
    char appId[1]; // the identifier's characters follow, terminated
};

namespace {

// Returns null when memory runs out, so a caller can get a failing result with no text and must
// check the pointer before printing it.
char* newText(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

zizidu_server_client_t* newClientRecord(const std::string& appId, bool connected)
{
    // The one char inside the struct already pays for the terminator: a five-character identifier
    // takes 2 + 5 = 7 bytes, one for the flag, five characters and the zero.
    auto* record = static_cast<zizidu_server_client_t*>(std::malloc(sizeof(zizidu_server_client_t) + appId.size()));
    if (!record)
        return nullptr;
    record->connected = connected ? 1 : 0;
    std::memcpy(record->appId, appId.c_str(), appId.size() + 1);
    return record;
}

// Runs `job`; any exception becomes result 1 and, when the caller gave a
// slot, an error text.
template <typename Job>
zizidu_server_result_t runGuarded(char** out_error, Job&& job)
{
    try {
        job();
        // Success leaves *out_error as it was, so callers set it to null beforehand if they mean
        // to test it.
        return 0;
    } catch (const std::exception& e) {
        if (out_error)
            *out_error = newText(std::string("zizidu_server: Internal error occurred: ") + e.what());
    } catch (...) {
        if (out_error)
            *out_error = newText("zizidu_server: Unknown internal error occurred.");
    }
    return 1;
}

void requireHandle(zizidu_server_t server)
{
    if (!server)
        throw std::invalid_argument("server must not be NULL");
}

} // namespace

extern "C" {

// *out_server is written only after construction succeeds; on failure it keeps its former value.
zizidu_server_result_t zizidu_server_create(zizidu_server_t* out_server, char** out_error)
{
    return runGuarded(out_error, [&] {
        if (!out_server)
            throw std::invalid_argument("out_server must not be NULL");
        *out_server = new ServerObject();
    });
}

zizidu_server_result_t zizidu_server_destroy(zizidu_server_t server, char** out_error)
{
    // Deleting null does nothing, so a null handle succeeds here, unlike in the calls that use
    // requireHandle.
    return runGuarded(out_error, [&] { delete server; });
}

zizidu_server_result_t zizidu_server_listen(zizidu_server_t server, uint32_t port, char** out_error)
{
    bool inUse = false;
    const zizidu_server_result_t result = runGuarded(out_error, [&] {
        requireHandle(server);
        try {
            ServerObject::fromHandle(server).listenOnPort(port);
        } catch (const zizidu_server::PortInUse&) {
            // The flag carries the cause past runGuarded, which knows only result 1; rethrowing
            // still lets it fill in the error text.
            inUse = true;
            throw;
        }
    });
    return inUse ? ZIZIDU_SERVER_PORT_IN_USE : result;
}

zizidu_server_result_t zizidu_server_handle_hub_event(zizidu_server_t server, const zizidu_event_t* event,
                                                      char** out_error)
{
    return runGuarded(out_error, [&] {
        requireHandle(server);
        // Must come before the dereference below, since the protocol takes the event by reference.
        if (!event)
            throw std::invalid_argument("event must not be NULL");
        ServerObject::fromHandle(server).protocol().broadcastEvent(*event);
    });
}

zizidu_server_result_t zizidu_server_reset_armbands(zizidu_server_t server, char** out_error)
{
    return runGuarded(out_error, [&] {
        requireHandle(server);
        ServerObject::fromHandle(server).protocol().resetArmbands();
    });
}

zizidu_server_result_t zizidu_server_set_client_handler(zizidu_server_t server,
                                                        zizidu_server_client_handler_t handler,
                                                        void* user_data, char** out_error)
{
    return runGuarded(out_error, [&] {
        requireHandle(server);
        zizidu_server::SdkProtocol::ClientCallback callback;
        // A null handler leaves the callback empty, which withdraws the previous one. user_data is
        // kept as a bare pointer and must stay valid until the handler is replaced or withdrawn.
        if (handler) {
            callback = [handler, user_data](const std::string& appId, bool connected) {
                // The handler takes ownership of the record, as nothing here frees it afterwards.
                // If the allocation fails, the handler is not told of this client change.
                if (zizidu_server_client_t* record = newClientRecord(appId, connected))
                    handler(record, user_data);
            };
        }
        ServerObject::fromHandle(server).protocol().setClientCallback(std::move(callback));
    });
}

zizidu_server_result_t zizidu_server_set_activity_handler(zizidu_server_t server,
                                                          zizidu_server_activity_handler_t handler,
                                                          void* user_data, char** out_error)
{
    return runGuarded(out_error, [&] {
        requireHandle(server);
        zizidu_server::SdkProtocol::ActivityCallback callback;
        if (handler)
            callback = [handler, user_data] { handler(user_data); };
        ServerObject::fromHandle(server).protocol().setActivityCallback(std::move(callback));
    });
}

zizidu_server_result_t zizidu_server_set_emg_request_handler(zizidu_server_t server,
                                                             zizidu_server_emg_request_handler_t handler,
                                                             void* user_data, char** out_error)
{
    return runGuarded(out_error, [&] {
        requireHandle(server);
        zizidu_server::SdkProtocol::EmgWishCallback callback;
        if (handler)
            callback = [handler, user_data](zizidu_vav_t vav) { handler(vav, user_data); };
        ServerObject::fromHandle(server).protocol().setEmgWishCallback(std::move(callback));
    });
}

zizidu_server_result_t zizidu_server_set_log_handler(zizidu_server_t server, zizidu_server_log_handler_t handler,
                                                     void* user_data, char** out_error)
{
    return runGuarded(out_error, [&] {
        requireHandle(server);
        zizidu_server::Endpoint::LogHandler log;
        // The text belongs to the caller's string, so a handler that wants to keep it beyond the
        // call must copy it.
        if (handler)
            log = [handler, user_data](const std::string& line) { handler(line.c_str(), user_data); };
        ServerObject::fromHandle(server).endpoint().setLog(std::move(log));
    });
}

uint32_t zizidu_server_connection_count(zizidu_server_t server)
{
    if (!server)
        return 0;
    return static_cast<uint32_t>(ServerObject::fromHandle(server).endpoint().connectionCount());
}

int zizidu_server_is_emg_requested(zizidu_server_t server, zizidu_vav_t vav)
{
    // There is no error slot here, so a null handle reads the same as an armband nobody wants EMG
    // from.
    if (!server)
        return 0;
    return ServerObject::fromHandle(server).protocol().isEmgRequested(vav) ? 1 : 0;
}

const char* zizidu_server_client_app_id(const zizidu_server_client_t* client)
{
    // Points into the record itself and dies with it; it must not be freed separately.
    return client ? client->appId : nullptr;
}

uint8_t zizidu_server_client_connected(const zizidu_server_client_t* client)
{
    return client ? client->connected : 0;
}

// Takes void* because it releases client records as well as texts. Freeing here keeps malloc and
// free in the same C runtime, and null is harmless.
void zizidu_server_free_string(void* string)
{
    std::free(string);
}

} // extern "C"
