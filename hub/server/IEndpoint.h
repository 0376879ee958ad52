#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zizidu_server {

// A client connection as the endpoint names it: a weak reference compared by
// owner identity (std::owner_less), valid as a key after the connection is gone.
using ConnectionHandle = std::weak_ptr<void>;

inline bool sameConnection(const ConnectionHandle& a, const ConnectionHandle& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

// How a message may be treated when its client does not keep up.
enum class Delivery {
    // Stream data (emg, orientation, rssi ...): skipped for a client whose
    // unsent data is above the cap.
    Droppable,
    // State the client cannot do without (paired, connected, pose,
    // acknowledgements ...): a client too far behind to take it is closed
    // with 1008 rather than left with a silently wrong picture.
    Essential,
};

// The part of the WebSocket endpoint that the SDK protocol uses.
class IEndpoint {
public:
    virtual ~IEndpoint() = default;

    // Queues one text frame to the connection; errors are ignored. Frames to
    // one connection leave in call order. Takes no lock of the endpoint's and
    // never waits, so it may be called under the server lock.
    virtual void send(const ConnectionHandle& connection, const std::string& text, Delivery delivery) = 0;
    // The same as send() to each of `connections` in turn.
    virtual void sendToEach(const std::vector<ConnectionHandle>& connections, const std::string& text,
                            Delivery delivery)
    {
        for (const ConnectionHandle& connection : connections)
            send(connection, text, delivery);
    }
    // Open connections.
    virtual std::size_t connectionCount() const = 0;
};

} // namespace zizidu_server
