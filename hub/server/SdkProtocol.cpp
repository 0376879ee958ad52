#include "hub/server/SdkProtocol.h"

#include "hub/server/ConnectionAdmission.h"
#include "hub/server/EventJson.h"

#include <picojson.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace zizidu_server {

namespace {

using picojson::object;
using picojson::value;

constexpr std::uint32_t kNoPose = 0xFFFF;

// The value of `key` in `members` when it is a string.
const std::string* stringMember(const value& members, const char* key)
{
    const object& fields = members.get<object>();
    const auto it = fields.find(key);
    if (it == fields.end() || !it->second.is<std::string>())
        return nullptr;
    return &it->second.get<std::string>();
}

// The number that a listed text stands for, when `text` is one of `names`.
std::optional<std::uint32_t> lookUp(const std::string* text, std::initializer_list<const char*> names)
{
    if (!text)
        return std::nullopt;
    std::uint32_t code = 0;
    for (const char* name : names) {
        if (*text == name)
            return code;
        ++code;
    }
    return std::nullopt;
}

// False when arrays and objects nest deeper than `limit` in `text`. picojson's
// parser recurses for both but its depth limit counts arrays only, so a
// text of nested objects would otherwise reach as deep as it is long.
bool nestingWithin(const std::string& text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Parses `payload` into the members of a ["command",{...}] envelope; nothing
// for anything else, including texts nested deeper than the limit.
std::optional<value> commandMembers(const std::string& payload)
{
    if (!nestingWithin(payload, SdkProtocol::kMaxNesting))
        return std::nullopt;
    value root;
    std::string error;
    picojson::default_parse_context context(&root, SdkProtocol::kMaxNesting);
    std::string::const_iterator end;
    try {
        end = picojson::_parse(context, payload.begin(), payload.end(), &error);
    } catch (const std::exception&) {
        // picojson refuses numbers it cannot hold (1e400) by throwing.
        return std::nullopt;
    }
    if (!error.empty())
        return std::nullopt;
    if (!std::all_of(end, payload.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    if (!root.is<picojson::array>())
        return std::nullopt;
    const picojson::array& envelope = root.get<picojson::array>();
    if (envelope.size() != 2 || !envelope[0].is<std::string>() || !envelope[1].is<object>())
        return std::nullopt;
    if (envelope[0].get<std::string>() != "command")
        return std::nullopt;
    return envelope[1];
}

Delivery deliveryOf(zizidu_event_type_t type)
{
    switch (type) {
    case zizidu_event_emg:
    case zizidu_event_orientation:
    case zizidu_event_rssi:
        return Delivery::Droppable;
    default:
        return Delivery::Essential;
    }
}

} // namespace

SdkProtocol::SdkProtocol(IEndpoint& endpoint, HubCommands hub)
    : endpoint_(endpoint)
    , hub_(std::move(hub))
{
}

SdkProtocol::~SdkProtocol() = default;

void SdkProtocol::setClientCallback(ClientCallback callback)
{
    clientCallback_.set(std::move(callback));
}

void SdkProtocol::setActivityCallback(ActivityCallback callback)
{
    activityCallback_.set(std::move(callback));
}

void SdkProtocol::setEmgWishCallback(EmgWishCallback callback)
{
    emgWishCallback_.set(std::move(callback));
}

void SdkProtocol::reportEmgWishes(const EmgWishes& wishes)
{
    for (const zizidu_vav_t vav : wishes)
        emgWishCallback_.call(vav);
}

void SdkProtocol::onClientOpen(const ConnectionHandle& connection, const std::string& resource)
{
    {
        Lock lock(mutex_);
        for (const ArmbandEntry& entry : armbandTable_)
            replayArmbandState(entry, connection);
        // From here on live events reach the client: after its replay, never
        // before, so it cannot hear of an armband before its "paired".
        clients_.push_back(Client{connection, LockingPolicy::None, {}});
    }
    activityCallback_.call();
    clientCallback_.call(extractAppId(resource), true);
}

void SdkProtocol::onClientClose(const ConnectionHandle& connection, const std::string& resource)
{
    EmgWishes ended;
    {
        Lock lock(mutex_);
        for (auto it = emgRequests_.begin(); it != emgRequests_.end();) {
            it->second.erase(connection);
            if (it->second.empty()) {
                ended.push_back(it->first);
                it = emgRequests_.erase(it);
            } else {
                ++it;
            }
        }
        // The client's record, locking policy and unanswered requests
        // included, goes with it: a client that connects and closes in a loop
        // must not grow the server.
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                      [&](const Client& c) { return sameConnection(c.connection, connection); }),
                       clients_.end());
        const auto fromClosed = [&](const PendingRequest& r) { return sameConnection(r.connection, connection); };
        for (ArmbandEntry& entry : armbandTable_) {
            for (RequestQueue* requests : {&entry.rssiRequests, &entry.batteryRequests})
                requests->erase(std::remove_if(requests->begin(), requests->end(), fromClosed), requests->end());
        }
    }
    reportEmgWishes(ended);
    activityCallback_.call();
    clientCallback_.call(extractAppId(resource), false);
}

void SdkProtocol::handleClientMessage(const ConnectionHandle& connection, const std::string& payload)
{
    const std::optional<value> members = commandMembers(payload);
    if (!members)
        return;
    const std::string* command = stringMember(*members, "command");
    if (!command)
        return;
    static const char* const kCommands[] = {"vibrate",      "request_rssi", "request_battery_level",
                                            "set_stream_emg", "set_locking_policy", "unlock",
                                            "lock",         "notify_user_action"};
    if (std::find_if(std::begin(kCommands), std::end(kCommands),
                     [&](const char* known) { return *command == known; }) == std::end(kCommands))
        return;

    EmgWishes wishes;
    {
        Lock lock(mutex_);
        applyCommand(connection, *command, *members, wishes);
    }
    reportEmgWishes(wishes);
}

bool SdkProtocol::admitRequest(ArmbandEntry& entry, RequestKind kind, const ConnectionHandle& connection)
{
    Client* client = findClient(connection);
    if (!client)
        return false;
    RequestQueue& requests = kind == RequestKind::Rssi ? entry.rssiRequests : entry.batteryRequests;
    const Clock::time_point now = Clock::now();
    // An armband that never answers (gone, or the request was lost) must
    // not block its clients for good.
    while (!requests.empty() && now - requests.front().sent >= kRequestExpiry)
        requests.pop_front();
    const auto mine = std::count_if(requests.begin(), requests.end(), [&](const PendingRequest& r) {
        return sameConnection(r.connection, connection);
    });
    if (static_cast<std::size_t>(mine) >= kMaxRequestsInFlight)
        return false;
    const std::size_t slot = std::size_t(entry.index) * 2 + std::size_t(kind);
    if (client->requestBudgets.size() <= slot)
        client->requestBudgets.resize(slot + 1, RequestBudget{kRequestBurst, now});
    RequestBudget& budget = client->requestBudgets[slot];
    const double refill = std::chrono::duration<double>(now - budget.refilled).count() * kRequestsPerSecond;
    budget.tokens = std::min(kRequestBurst, budget.tokens + refill);
    budget.refilled = now;
    if (budget.tokens < 1.0)
        return false;
    budget.tokens -= 1.0;
    requests.push_back(PendingRequest{connection, now});
    return true;
}

void SdkProtocol::applyCommand(const ConnectionHandle& connection, const std::string& command,
                               const value& members, EmgWishes& wishes)
{
    if (command == "set_stream_emg")
        return setStreamEmg(connection, members, wishes);
    if (command == "set_locking_policy")
        return setLockingPolicy(connection, members);

    ArmbandEntry* entry = findArmbandByIndex(members);
    if (!entry)
        return;
    const zizidu_vav_t vav = entry->armband;
    const std::string* type = stringMember(members, "type");

    if (command == "vibrate") {
        if (const auto code = lookUp(type, {"short", "medium", "long"}))
            hub_.vibrate(vav, *code);
    } else if (command == "request_rssi") {
        if (admitRequest(*entry, RequestKind::Rssi, connection))
            hub_.requestRssi(vav);
    } else if (command == "request_battery_level") {
        if (admitRequest(*entry, RequestKind::Battery, connection))
            hub_.requestBatteryLevel(vav);
    } else if (command == "unlock") {
        if (const auto code = lookUp(type, {"timed", "hold"}))
            hub_.unlock(vav, *code);
    } else if (command == "lock") {
        hub_.lock(vav);
    } else if (command == "notify_user_action") {
        if (const auto code = lookUp(type, {"single"}))
            hub_.notifyUserAction(vav, *code);
    }
}

void SdkProtocol::setStreamEmg(const ConnectionHandle& connection, const value& members, EmgWishes& wishes)
{
    ArmbandEntry* entry = findArmbandByIndex(members);
    const auto wanted = lookUp(stringMember(members, "type"), {"enabled", "disabled"});
    if (!entry || !wanted) {
        sendAcknowledgement(connection, "set_stream_emg", false);
        return;
    }
    const zizidu_vav_t vav = entry->armband;
    const bool hadEntry = emgRequests_.count(vav) != 0;
    if (*wanted == 0) {
        emgRequests_[vav].insert(connection);
    } else if (hadEntry) {
        auto it = emgRequests_.find(vav);
        it->second.erase(connection);
        if (it->second.empty())
            emgRequests_.erase(it);
    }
    const bool hasEntry = emgRequests_.count(vav) != 0;
    sendAcknowledgement(connection, "set_stream_emg", true);
    if (hadEntry != hasEntry)
        wishes.push_back(vav);
}

void SdkProtocol::setLockingPolicy(const ConnectionHandle& connection, const value& members)
{
    const auto policy = lookUp(stringMember(members, "type"), {"none", "standard"});
    Client* client = findClient(connection);
    if (!policy || !client) {
        sendAcknowledgement(connection, "set_locking_policy", false);
        return;
    }
    client->policy = static_cast<LockingPolicy>(*policy);
    sendAcknowledgement(connection, "set_locking_policy", true);
}

void SdkProtocol::broadcastEvent(const zizidu::Event& event)
{
    if (!event.vav())
        return;
    Lock lock(mutex_);
    ArmbandEntry& entry = findOrAddArmband(event.vav());
    const zizidu_event_type_t type = event.type();

    // Answers settle the oldest request, whoever hears them.
    if (type == zizidu_event_rssi && !entry.rssiRequests.empty())
        entry.rssiRequests.pop_front();
    if (type == zizidu_event_battery_level && !entry.batteryRequests.empty())
        entry.batteryRequests.pop_front();
    if (type == zizidu_event_disconnected || type == zizidu_event_unpaired) {
        entry.rssiRequests.clear();
        entry.batteryRequests.clear();
    }
    // What no client will receive is not written at all, unless it is kept
    // for clients still to come.
    if (!keepsState(type) && !anyReceiver(entry, event))
        return;

    ArmbandFacts facts;
    if (type == zizidu_event_paired || type == zizidu_event_connected) {
        facts.macAddress = hub_.macAddress(event.vav());
        facts.name = hub_.name(event.vav());
    }
    std::string error;
    const std::string text = eventToJson(event, entry.index, facts, &error);
    if (text.empty())
        return;

    switch (type) {
    case zizidu_event_paired:
        entry.pairedMessage = text;
        entry.connectedMessage.clear();
        entry.armSyncedMessage.clear();
        break;
    case zizidu_event_unpaired:
        entry.pairedMessage.clear();
        entry.connectedMessage.clear();
        entry.armSyncedMessage.clear();
        break;
    case zizidu_event_connected:
        entry.connectedMessage = text;
        entry.connectionSetLast = true;
        break;
    case zizidu_event_disconnected:
        entry.connectedMessage.clear();
        entry.connectionSetLast = true;
        // The wishes end with the link; the application re-applies modes on
        // the next connection anyway, so no EMG-wish callback here.
        emgRequests_.erase(event.vav());
        break;
    case zizidu_event_arm_synced:
        entry.armSyncedMessage = text;
        entry.connectionSetLast = false;
        break;
    case zizidu_event_arm_unsynced:
        entry.armSyncedMessage.clear();
        entry.connectionSetLast = false;
        break;
    case zizidu_event_unlocked:
        entry.unlockedMessage = text;
        entry.locked = false;
        break;
    case zizidu_event_locked:
        entry.unlockedMessage.clear();
        entry.locked = true;
        break;
    case zizidu_event_pose: {
        const bool wasLocked = entry.locked;
        if (shouldUnlockForPose(entry, static_cast<std::uint32_t>(event.firstWord())))
            hub_.unlock(entry.armband, 0);
        // One predicate per client, so a policy-none client of an unlocked
        // armband gets the pose once.
        std::vector<ConnectionHandle>& recipients = emptyRecipients();
        for (const Client& client : clients_) {
            if (client.policy == LockingPolicy::None || !wasLocked)
                recipients.push_back(client.connection);
        }
        sendToRecipients(text, Delivery::Essential);
        return;
    }
    case zizidu_event_emg: {
        const auto it = emgRequests_.find(event.vav());
        if (it == emgRequests_.end())
            return;
        // In open order, like every other event.
        std::vector<ConnectionHandle>& recipients = emptyRecipients();
        for (const Client& client : clients_) {
            if (it->second.count(client.connection))
                recipients.push_back(client.connection);
        }
        sendToRecipients(text, Delivery::Droppable);
        return;
    }
    default:
        break;
    }
    sendToAll(text, deliveryOf(type));
}

void SdkProtocol::resetArmbands()
{
    EmgWishes ended;
    {
        Lock lock(mutex_);
        for (ArmbandEntry& entry : armbandTable_) {
            entry.armband = nullptr;
            entry.pairedMessage.clear();
            entry.connectedMessage.clear();
            entry.armSyncedMessage.clear();
            entry.unlockedMessage.clear();
            entry.rssiRequests.clear();
            entry.batteryRequests.clear();
        }
        indexByHandle_.clear();
        // Handles of the old hub must not outlive it here; whoever set stream
        // modes for those wishes hears that they ended.
        for (const auto& wish : emgRequests_)
            ended.push_back(wish.first);
        emgRequests_.clear();
    }
    reportEmgWishes(ended);
}

bool SdkProtocol::keepsState(zizidu_event_type_t type)
{
    switch (type) {
    case zizidu_event_paired:
    case zizidu_event_unpaired:
    case zizidu_event_connected:
    case zizidu_event_disconnected:
    case zizidu_event_arm_synced:
    case zizidu_event_arm_unsynced:
    case zizidu_event_unlocked:
    case zizidu_event_locked:
        return true;
    default:
        return false;
    }
}

bool SdkProtocol::anyReceiver(const ArmbandEntry& entry, const zizidu::Event& event) const
{
    switch (event.type()) {
    case zizidu_event_pose:
        // Policy-none clients hear every pose, the others only while the
        // armband is unlocked; the unlock pose acts for a standard client
        // even when nobody hears it.
        return std::any_of(clients_.begin(), clients_.end(), [&](const Client& c) {
            return c.policy == LockingPolicy::None || !entry.locked;
        }) || shouldUnlockForPose(entry, static_cast<std::uint32_t>(event.firstWord()));
    case zizidu_event_emg: {
        const auto it = emgRequests_.find(event.vav());
        return it != emgRequests_.end()
            && std::any_of(clients_.begin(), clients_.end(),
                           [&](const Client& c) { return it->second.count(c.connection) != 0; });
    }
    default:
        return !clients_.empty();
    }
}

bool SdkProtocol::isEmgRequested(zizidu_vav_t vav) const
{
    Lock lock(mutex_);
    return emgRequests_.count(vav) != 0;
}

SdkProtocol::ArmbandEntry& SdkProtocol::findOrAddArmband(zizidu_vav_t vav)
{
    const auto known = indexByHandle_.find(vav);
    if (known != indexByHandle_.end())
        return armbandTable_[known->second];

    // A handle not seen since the last reset may be an armband the table
    // already numbers: find it by address, so it keeps its index and takes
    // commands again. Keying on the handle alone would leave it unreachable
    // when a new hub reuses an old session's address.
    const std::uint64_t mac = hub_.macAddress(vav);
    if (mac != 0) {
        for (ArmbandEntry& entry : armbandTable_) {
            if (entry.armband == nullptr && entry.macAddress == mac) {
                entry.armband = vav;
                indexByHandle_[vav] = entry.index;
                return entry;
            }
        }
    }
    ArmbandEntry entry;
    entry.armband = vav;
    entry.index = static_cast<std::uint32_t>(armbandTable_.size());
    entry.macAddress = mac;
    armbandTable_.push_back(std::move(entry));
    indexByHandle_[vav] = armbandTable_.back().index;
    return armbandTable_.back();
}

SdkProtocol::ArmbandEntry* SdkProtocol::findArmbandByIndex(const value& members)
{
    const object& fields = members.get<object>();
    const auto it = fields.find("vav");
    if (it == fields.end() || !it->second.is<double>())
        return nullptr;
    // Truncation of anything outside 0 <= v < 2^32 would be undefined.
    const double number = it->second.get<double>();
    if (!std::isfinite(number) || number < 0.0 || number >= 4294967296.0)
        return nullptr;
    const auto index = static_cast<std::uint32_t>(number);
    if (index >= armbandTable_.size() || armbandTable_[index].armband == nullptr)
        return nullptr;
    return &armbandTable_[index];
}

SdkProtocol::Client* SdkProtocol::findClient(const ConnectionHandle& connection)
{
    for (Client& client : clients_) {
        if (sameConnection(client.connection, connection))
            return &client;
    }
    return nullptr;
}

bool SdkProtocol::shouldUnlockForPose(const ArmbandEntry& entry, std::uint32_t pose) const
{
    const std::uint32_t unlockPose = entry.armband ? hub_.unlockPose(entry.armband) : kNoPose;
    if (pose != unlockPose || !entry.locked)
        return false;
    return std::any_of(clients_.begin(), clients_.end(),
                       [](const Client& c) { return c.policy == LockingPolicy::Standard; });
}

void SdkProtocol::replayArmbandState(const ArmbandEntry& entry, const ConnectionHandle& connection)
{
    if (entry.pairedMessage.empty())
        return;
    const auto sendIfAny = [&](const std::string& text) {
        if (!text.empty())
            endpoint_.send(connection, text, Delivery::Essential);
    };
    sendIfAny(entry.pairedMessage);
    if (!entry.connectionSetLast) {
        sendIfAny(entry.connectedMessage);
        sendIfAny(entry.armSyncedMessage);
    } else {
        sendIfAny(entry.armSyncedMessage);
        sendIfAny(entry.connectedMessage);
    }
    sendIfAny(entry.unlockedMessage);
}

std::vector<ConnectionHandle>& SdkProtocol::emptyRecipients()
{
    // An event whose hand-off failed (it threw) must not leave its clients
    // here for the next one: a pose would reach a client whose policy holds
    // it back, EMG one that never asked.
    recipients_.clear();
    return recipients_;
}

void SdkProtocol::sendToAll(const std::string& text, Delivery delivery)
{
    std::vector<ConnectionHandle>& recipients = emptyRecipients();
    for (const Client& client : clients_)
        recipients.push_back(client.connection);
    sendToRecipients(text, delivery);
}

void SdkProtocol::sendToRecipients(const std::string& text, Delivery delivery)
{
    endpoint_.sendToEach(recipients_, text, delivery);
    // The storage stays; the handles do not outlive the event.
    recipients_.clear();
}

void SdkProtocol::sendAcknowledgement(const ConnectionHandle& connection, const std::string& command, bool success)
{
    endpoint_.send(connection, makeAcknowledgement(command, success), Delivery::Essential);
}

} // namespace zizidu_server
