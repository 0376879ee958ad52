#pragma once

#include "hub/Event.h"
#include "hub/server/HandlerSlot.h"
#include "hub/server/HubCommands.h"
#include "hub/server/IEndpoint.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace picojson {
class value;
}

namespace zizidu_server {

// The state behind the SDK WebSocket protocol and the rules that use it: the
// table of armbands clients have heard of (numbered in order of first sight),
// each client's locking policy and EMG wishes, the cached state a new client
// is sent first, and the three callbacks through which the application learns
// of clients, activity and EMG wishes.
//
// Threads: hub events arrive on the thread that runs the hub; client
// open/close/message handling and every callback run on the endpoint's I/O
// thread. All state is guarded by one plain mutex, the server lock, which is
// held while sending (so a client's replay and a live event never interleave);
// lock order: server lock, then the endpoint's own. No callback runs under
// the server lock. Replacing or withdrawing a callback waits for a call of
// the old one running on another thread (see HandlerSlot).
//
// A client may keep only kMaxRequestsInFlight rssi and as many battery level
// requests unanswered per armband, and may make no more of each kind per
// armband than kRequestsPerSecond on average (kRequestBurst at once): every
// answer goes to every client, so an armband that answers at once would
// otherwise turn one client's flood into a flood for all. Requests past
// either bound are ignored, for their sender alone. A request unanswered
// after kRequestExpiry stops counting.
class SdkProtocol {
public:
    using ClientCallback = std::function<void(const std::string& appId, bool connected)>;
    using ActivityCallback = std::function<void()>;
    using EmgWishCallback = std::function<void(zizidu_vav_t vav)>;

    enum class LockingPolicy { None = 0, Standard = 1 };

    // Untrusted input limits: nesting deeper than this is refused unparsed.
    static constexpr std::size_t kMaxNesting = 8;
    static constexpr std::size_t kMaxRequestsInFlight = 2;
    static constexpr std::chrono::milliseconds kRequestExpiry{2000};
    static constexpr double kRequestsPerSecond = 10.0;
    static constexpr double kRequestBurst = 10.0;

    SdkProtocol(IEndpoint& endpoint, HubCommands hub);
    ~SdkProtocol();

    SdkProtocol(const SdkProtocol&) = delete;
    SdkProtocol& operator=(const SdkProtocol&) = delete;

    void setClientCallback(ClientCallback callback);
    void setActivityCallback(ActivityCallback callback);
    void setEmgWishCallback(EmgWishCallback callback);

    // Endpoint handlers. `resource` is the request target of the upgrade.
    void onClientOpen(const ConnectionHandle& connection, const std::string& resource);
    void onClientClose(const ConnectionHandle& connection, const std::string& resource);
    // Applies one command; anything malformed is ignored without an answer.
    void handleClientMessage(const ConnectionHandle& connection, const std::string& payload);

    // Updates the cached state and sends the event to the clients that should
    // get it.
    void broadcastEvent(const zizidu::Event& event);
    // Forgets every armband handle (the hub is about to be re-created): the
    // entries keep their index and are found again by address; EMG wishes
    // are dropped, each reported through the EMG-wish callback.
    void resetArmbands();
    bool isEmgRequested(zizidu_vav_t vav) const;

private:
    using Clock = std::chrono::steady_clock;
    struct PendingRequest {
        ConnectionHandle connection;
        Clock::time_point sent;
    };
    using RequestQueue = std::deque<PendingRequest>;
    struct ArmbandEntry {
        zizidu_vav_t armband = nullptr;
        std::uint32_t index = 0;
        std::uint64_t macAddress = 0;
        std::string pairedMessage;
        std::string connectedMessage;
        std::string armSyncedMessage;
        std::string unlockedMessage;
        bool connectionSetLast = false;
        bool locked = true;
        // Requests forwarded to the armband and not answered yet, oldest
        // first; an answer settles the oldest.
        RequestQueue rssiRequests;
        RequestQueue batteryRequests;
    };
    enum class RequestKind { Rssi = 0, Battery = 1 };
    // A token bucket: kRequestBurst tokens when full, refilled at
    // kRequestsPerSecond; each request forwarded takes one.
    struct RequestBudget {
        double tokens = kRequestBurst;
        Clock::time_point refilled{};
    };
    struct Client {
        ConnectionHandle connection;
        LockingPolicy policy = LockingPolicy::None;
        // By armband index and request kind (index * 2 + kind).
        std::vector<RequestBudget> requestBudgets;
    };
    using ConnectionSet = std::set<ConnectionHandle, std::owner_less<ConnectionHandle>>;
    using Lock = std::lock_guard<std::mutex>;
    using EmgWishes = std::vector<zizidu_vav_t>;

    // Under the server lock, all of them.
    ArmbandEntry& findOrAddArmband(zizidu_vav_t vav);
    ArmbandEntry* findArmbandByIndex(const picojson::value& command);
    Client* findClient(const ConnectionHandle& connection);
    bool shouldUnlockForPose(const ArmbandEntry& entry, std::uint32_t pose) const;
    // True for the events whose text is kept and replayed to new clients.
    static bool keepsState(zizidu_event_type_t type);
    // Whether some open client would be sent `event` (or it has an effect).
    bool anyReceiver(const ArmbandEntry& entry, const zizidu::Event& event) const;
    void replayArmbandState(const ArmbandEntry& entry, const ConnectionHandle& connection);
    void sendToAll(const std::string& text, Delivery delivery);
    // recipients_, emptied for the clients of the next event.
    std::vector<ConnectionHandle>& emptyRecipients();
    // Sends to the clients gathered in recipients_, and empties it.
    void sendToRecipients(const std::string& text, Delivery delivery);
    void sendAcknowledgement(const ConnectionHandle& connection, const std::string& command, bool success);
    // Both add the EMG wishes that changed to `wishes`, for the callback to
    // hear of them once the lock is released.
    void applyCommand(const ConnectionHandle& connection, const std::string& command,
                      const picojson::value& members, EmgWishes& wishes);
    void setStreamEmg(const ConnectionHandle& connection, const picojson::value& members, EmgWishes& wishes);
    // True when `connection` may send one more such request to the armband
    // now; records it.
    bool admitRequest(ArmbandEntry& entry, RequestKind kind, const ConnectionHandle& connection);
    void reportEmgWishes(const EmgWishes& wishes);
    void setLockingPolicy(const ConnectionHandle& connection, const picojson::value& members);

    IEndpoint& endpoint_;
    const HubCommands hub_;

    mutable std::mutex mutex_;
    std::vector<ArmbandEntry> armbandTable_;
    std::unordered_map<zizidu_vav_t, std::uint32_t> indexByHandle_;
    // Connections that have been sent the cached state, in order of opening;
    // only they get live events.
    std::vector<Client> clients_;
    // The clients one event goes to, gathered for one hand-over to the
    // endpoint; kept so that its storage serves every event.
    std::vector<ConnectionHandle> recipients_;
    std::map<zizidu_vav_t, ConnectionSet> emgRequests_;

    HandlerSlot<const std::string&, bool> clientCallback_;
    HandlerSlot<> activityCallback_;
    HandlerSlot<zizidu_vav_t> emgWishCallback_;
};

} // namespace zizidu_server
