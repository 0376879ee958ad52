// The hub's C interface: hub lifecycle, pairing, armband commands, vibration
// patterns, error details and MAC text. The event accessors are in
// ZiziduEvents.cpp.

#include "hub/zizidu.h"

#include "common/EventClock.h"
#include "common/TextForms.h"
#include "hub/ApiCall.h"
#include "hub/ApplicationId.h"
#include "hub/ArmbandSession.h"
#include "hub/HostChoice.h"
#include "hub/Hub.h"
#include "hub/training/TrainingApi.h"
#include "hub/ZiziduHandles.h"
#include "hub/gatt/VibrationPattern.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

using zizidu::ArmbandSession;
using zizidu::guardedCall;
using zizidu::requireNotNull;
using zizidu_common::InvalidArgument;

namespace {

// The process's one hub. Init and shutdown must not overlap other calls, so
// ordering comes from the callers; the atomic only keeps concurrent readers
// of the pointer itself well defined.
std::atomic<zizidu_hub*> g_hub{nullptr};

// Accepts only the handle stored in g_hub. Callers check for null first: while no hub exists the
// stored pointer is null too, so a null handle would compare equal here and be dereferenced.
zizidu_hub& currentHub(zizidu_hub_t hub, const char* invalidMessage = "Invalid hub")
{
    if (hub != g_hub.load())
        throw std::invalid_argument(invalidMessage);
    return *hub;
}

// Refuses null only. Any other pointer is taken to be a live armband handle, so the caller must
// not pass one it kept past zizidu_shutdown_hub.
ArmbandSession& sessionOf(zizidu_vav_t vav)
{
    requireNotNull(vav, "vav");
    return *ArmbandSession::fromHandle(vav);
}

// Takes values up to and including T's maximum and refuses larger ones instead of cutting off
// their high bits. For std::uint8_t, 255 passes and 256 throws, where a bare cast would turn 256
// into 0. `what` is the argument's name and starts the message.
template <typename T>
T narrowArgument(std::uint32_t value, const char* what)
{
    if (value > std::numeric_limits<T>::max())
        throw InvalidArgument(std::string(what) + " is out of range");
    return static_cast<T>(value);
}

} // namespace

// ---- the hub's handle ------------------------------------------------------

zizidu_hub::zizidu_hub(std::string applicationId)
    : core(std::move(applicationId), [] {
        // The options are built while the core is being constructed, so the environment variables
        // that choose the host must be set before zizidu_init_hub is called.
        zizidu::Hub::Options options;
        options.host = zizidu::HostChoice::fromEnvironment();
        return options;
    }())
{
}

// Returns a pointer into the stored copy, not into the argument, which is gone after the call.
// insert gives back the existing element when the name is already in the armband's set, so reading
// an unchanged name again stores nothing new. Each new name adds an entry and the earlier ones
// stay, which keeps pointers to old names good after a rename.
const char* zizidu_hub::keepName(zizidu_vav_t vav, std::string name)
{
    // The armband accessors may run on any thread, and names[vav] can itself add an entry, so even
    // a repeated lookup needs the lock.
    std::lock_guard<std::mutex> lock(namesMutex);
    // Set nodes never move, so every pointer handed out stays good.
    return names[vav].insert(std::move(name)).first->c_str();
}

// ---- error details ---------------------------------------------------------

const char* zizidu_error_cstring(zizidu_error_details_t details)
{
    return zizidu::fromHandle(details)->what();
}

int32_t zizidu_error_kind(zizidu_error_details_t details)
{
    return zizidu::fromHandle(details)->kind();
}

void zizidu_free_error_details(zizidu_error_details_t details)
{
    delete zizidu::fromHandle(details);
}

// ---- hub lifecycle and run ---------------------------------------------------

zizidu_result_t zizidu_init_hub(zizidu_hub_t* out_hub, const char* application_id,
                                zizidu_error_details_t* out_error)
{
    // guardedCall runs the body and turns what it throws into the result code and the error
    // details, which is why the checks inside simply throw. The other entry points with an error
    // slot work the same way. Their lambdas may capture by reference because they run before the
    // entry point returns.
    return guardedCall(out_error, [&] {
        requireNotNull(out_hub, "out_hub");
        // A second hub is refused before the identifier is even looked at. This test and the store
        // below are separate steps, so they rely on the rule that zizidu_init_hub overlaps no
        // other call.
        if (g_hub.load() != nullptr)
            throw std::runtime_error("Hub already instantiated");
        // Null becomes an empty identifier and then goes through the same validity check as any
        // other text.
        const std::string id = application_id ? application_id : "";
        if (!zizidu::isValidApplicationId(id))
            throw InvalidArgument("Invalid application identifier");
        // When the constructor throws, g_hub is still null and *out_hub is untouched, so the
        // caller can try zizidu_init_hub again.
        zizidu_hub* hub = new zizidu_hub(id);
        g_hub.store(hub);
        *out_hub = hub;
    });
}

zizidu_result_t zizidu_shutdown_hub(zizidu_hub_t hub, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(hub, "hub");
        zizidu_hub& current = currentHub(hub);
        delete &current;
        // With the pointer cleared, a later zizidu_init_hub can succeed, old hub handles are
        // refused by currentHub, and zizidu_vav_get_name answers with an empty name.
        g_hub.store(nullptr);
        // Uploads of this hub must not outlive it on their worker thread.
        zizidu::training::stopTrainingUploads();
    });
}

zizidu_result_t zizidu_run(zizidu_hub_t hub, uint32_t duration_ms, zizidu_handler_t handler, void* user_data,
                           zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(hub, "hub");
        if (handler == nullptr)
            throw InvalidArgument("handler must not be NULL");
        // The one call that replaces the default message: a wrong handle reads "Invalid Hub" here
        // and "Invalid hub" elsewhere.
        zizidu_hub& current = currentHub(hub, "Invalid Hub");
        // The C handler returns 0 to go on, while the core's callback returns true to go on, hence
        // the comparison: 0 gives true, and 1 or -1 gives false and ends the run. Capturing by
        // reference works because the callback is needed only while this call is running.
        current.core.run(duration_ms,
                         [&](const zizidu::Event& record) { return handler(user_data, &record) == 0; });
    });
}

zizidu_result_t zizidu_deliver_events(zizidu_hub_t hub, zizidu_handler_t handler, void* user_data,
                                      zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(hub, "hub");
        zizidu_hub& current = currentHub(hub);
        // Unlike in zizidu_run, a null handler is a valid request here: it removes the delivery
        // handler, and events are queued again.
        if (handler == nullptr) {
            current.core.setDeliveryHandler(nullptr);
            return;
        }
        // The handler and user_data are captured by value because the core keeps this callback
        // after the call has returned, when the parameters no longer exist. The fixed true
        // discards the handler's result, so a handler that returns 1 does not stop delivery.
        current.core.setDeliveryHandler([handler, user_data](const zizidu::Event& record) {
            handler(user_data, &record);
            return true;
        });
    });
}

uint64_t zizidu_now(void)
{
    return currentTimeMicros();
}

// ---- pairing and hub settings --------------------------------------------------

zizidu_result_t zizidu_pair_any(zizidu_hub_t hub, uint32_t count, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(hub, "hub");
        // The count is passed on as given; this layer sets no limit on it and does not treat 0
        // specially.
        currentHub(hub).core.pairAny(count);
    });
}

zizidu_result_t zizidu_pair_by_mac_address(zizidu_hub_t hub, uint64_t mac_address,
                                           zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(hub, "hub");
        currentHub(hub).core.pairByAddress(mac_address);
    });
}

zizidu_result_t zizidu_pair_by_mac_addresses(zizidu_hub_t hub, const uint64_t* mac_addresses, uint32_t count,
                                             zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(hub, "hub");
        zizidu_hub& current = currentHub(hub);
        // A null list is refused even when count is 0. A non-null pointer with count 0 gives an
        // empty list, which passes the duplicate check and goes on to the core.
        requireNotNull(mac_addresses, "mac_addresses");
        // The whole list is checked before the hub sees any of it; a
        // program that re-pairs every stored armband hands over thousands.
        std::vector<std::uint64_t> addresses(mac_addresses, mac_addresses + count);
        // The set drops repeats, so a smaller set means a duplicate: the list A, B, A has three
        // addresses but leaves two in the set. Hashing keeps the cost roughly proportional to the
        // list's length, where comparing every pair of a list of thousands would take millions of
        // steps.
        std::unordered_set<std::uint64_t> seen(addresses.begin(), addresses.end());
        if (seen.size() != addresses.size())
            throw InvalidArgument("MAC addresses must be unique");
        current.core.pairByAddresses(addresses);
    });
}

zizidu_result_t zizidu_stop_pairing(zizidu_hub_t hub, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(hub, "hub");
        currentHub(hub).core.stopPairing();
    });
}

zizidu_result_t zizidu_cancel_pairing_by_mac_address(zizidu_hub_t hub, uint64_t mac_address,
                                                     zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(hub, "hub");
        currentHub(hub).core.cancelPairing(mac_address);
    });
}

zizidu_result_t zizidu_unpair(zizidu_hub_t hub, zizidu_vav_t vav, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(hub, "hub");
        // The armband is resolved before the hub is compared, so a null armband is reported ahead
        // of a wrong hub handle.
        ArmbandSession& session = sessionOf(vav);
        currentHub(hub).core.unpair(session);
    });
}

zizidu_result_t zizidu_set_locking_policy(zizidu_hub_t hub, uint32_t locking_policy,
                                          zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(hub, "hub");
        currentHub(hub).core.setLockingPolicy(locking_policy);
    });
}

zizidu_result_t zizidu_set_delivered_streams(zizidu_hub_t hub, uint32_t streams, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(hub, "hub");
        // The bits are handed on unchecked. For example, zizidu_stream_imu | zizidu_stream_emg is
        // 1 | 2 = 3 and asks for those two streams only.
        currentHub(hub).core.setDeliveredStreams(streams);
    });
}

// ---- armband commands ----------------------------------------------------------

zizidu_result_t zizidu_lock(zizidu_vav_t vav, zizidu_error_details_t* out_error)
{
    // Armband commands take no hub handle and do not compare one: the session is reached through
    // the armband handle alone. A null handle is refused by sessionOf before the session is
    // touched.
    return guardedCall(out_error, [&] { sessionOf(vav).lock(); });
}

zizidu_result_t zizidu_unlock(zizidu_vav_t vav, uint32_t unlock_type, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { sessionOf(vav).unlock(unlock_type); });
}

zizidu_result_t zizidu_notify_user_action(zizidu_vav_t vav, uint32_t action_type,
                                          zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { sessionOf(vav).notifyUserAction(action_type); });
}

zizidu_result_t zizidu_deep_sleep(zizidu_vav_t vav, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { sessionOf(vav).putIntoDeepSleep(); });
}

zizidu_result_t zizidu_request_battery_level(zizidu_vav_t vav, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { sessionOf(vav).requestBatteryLevel(); });
}

zizidu_result_t zizidu_request_rssi(zizidu_vav_t vav, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { sessionOf(vav).requestRssi(); });
}

zizidu_result_t zizidu_ping(zizidu_vav_t vav, uint32_t response, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { sessionOf(vav).ping(response); });
}

zizidu_result_t zizidu_set_classifier_mode(zizidu_vav_t vav, uint32_t mode, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { sessionOf(vav).setClassifierMode(mode); });
}

zizidu_result_t zizidu_set_active_classifier(zizidu_vav_t vav, uint32_t classifier_type, uint32_t classifier_index,
                                             zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        ArmbandSession& session = sessionOf(vav);
        // The index is narrowed while the arguments are evaluated, so 256 fails before
        // setActiveClassifier is entered and the session sees nothing of the call.
        session.setActiveClassifier(classifier_type, narrowArgument<std::uint8_t>(classifier_index, "classifier_index"));
    });
}

zizidu_result_t zizidu_set_emg_mode(zizidu_vav_t vav, uint32_t mode, zizidu_error_details_t* out_error)
{
    // Does the same as zizidu_set_emg_mode_ex with an emg_parameter of 200, so the two must stay
    // in step.
    return guardedCall(out_error, [&] { sessionOf(vav).setEmgMode(mode, 200); });
}

zizidu_result_t zizidu_set_emg_mode_ex(zizidu_vav_t vav, uint32_t mode, uint32_t emg_parameter,
                                       zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        ArmbandSession& session = sessionOf(vav);
        // 65535 is the largest parameter that passes; 65536 is refused before the session is
        // called.
        session.setEmgMode(mode, narrowArgument<std::uint16_t>(emg_parameter, "emg_parameter"));
    });
}

zizidu_result_t zizidu_set_imu_mode(zizidu_vav_t vav, uint32_t mode, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { sessionOf(vav).setImuMode(mode, 50); });
}

zizidu_result_t zizidu_set_log_mode(zizidu_vav_t vav, uint32_t mode, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { sessionOf(vav).setLogMode(mode); });
}

zizidu_result_t zizidu_set_sleep_mode(zizidu_vav_t vav, uint32_t mode, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { sessionOf(vav).setSleepMode(mode); });
}

zizidu_result_t zizidu_set_name(zizidu_vav_t vav, const char* name, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        ArmbandSession& session = sessionOf(vav);
        requireNotNull(name, "name");
        // Count no further than one past the limit: the text need not end.
        const std::size_t length = ::strnlen(name, 21);
        // strnlen stops at 21, so 20 passes and a result of 21 stands for any longer name. The
        // limit counts bytes, so a UTF-8 character of several bytes uses up more than one of the
        // 20. An empty name is not refused here.
        if (length > 20)
            throw InvalidArgument("name exceeds maximum length");
        // Built from the length already measured, and a copy, so the session does not depend on
        // the caller's buffer.
        session.setName(std::string(name, length));
    });
}

zizidu_result_t zizidu_trim_event_queue(zizidu_vav_t vav, uint32_t maximum_length,
                                        zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        ArmbandSession& session = sessionOf(vav);
        // Refused above 65535 instead of being cut: 65537 would otherwise turn into a maximum
        // length of 1.
        session.trimEventQueue(narrowArgument<std::uint16_t>(maximum_length, "maximum_length"));
    });
}

zizidu_result_t zizidu_vibrate(zizidu_vav_t vav, uint32_t vibration_type, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] { sessionOf(vav).vibrate(vibration_type); });
}

zizidu_result_t zizidu_vibrate_pattern(zizidu_vav_t vav, zizidu_vibration_pattern_t pattern,
                                       zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        ArmbandSession& session = sessionOf(vav);
        requireNotNull(pattern, "pattern");
        // The session is given the pattern inside the handle, not the handle itself, which the
        // caller still owns and frees.
        session.vibrateWithPattern(pattern->pattern);
    });
}

// ---- vibration patterns ------------------------------------------------------

zizidu_result_t zizidu_vibration_pattern_create(zizidu_vibration_pattern_t* out_pattern,
                                                zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        // Checked before the allocation, so no pattern is made that the caller would have no
        // pointer to.
        requireNotNull(out_pattern, "out_pattern");
        *out_pattern = new zizidu_vibration_pattern();
    });
}

zizidu_result_t zizidu_vibration_pattern_add_step(zizidu_vibration_pattern_t pattern, uint16_t duration,
                                                  uint8_t strength, zizidu_error_details_t* out_error)
{
    return guardedCall(out_error, [&] {
        requireNotNull(pattern, "pattern");
        pattern->pattern.addStep(duration, strength);
    });
}

void zizidu_vibration_pattern_free(zizidu_vibration_pattern_t pattern)
{
    delete pattern;
}

// ---- armband accessors -----------------------------------------------------------

const char* zizidu_vav_get_name(zizidu_vav_t vav)
{
    // The returned text is stored in the hub, so the hub is needed even though the caller passes
    // only an armband. Without one, `vav` is not touched at all.
    zizidu_hub* hub = g_hub.load();
    if (hub == nullptr) {
        // The handle outlived its hub; nothing may use it, but answer safely.
        return "";
    }
    // No error slot here, and nothing may be thrown through C callers: when
    // the copy cannot be made, the answer is an empty name.
    try {
        // name() supplies the current text and keepName stores it, so the caller's pointer does
        // not depend on the session's own string, which a rename may change.
        return hub->keepName(vav, ArmbandSession::fromHandle(vav)->name());
    } catch (...) {
        return "";
    }
}

uint16_t zizidu_vav_get_classifier_type(zizidu_vav_t vav)
{
    // This accessor and the ones below have no error slot and do not go through sessionOf, so they
    // need a live, non-null handle from the caller.
    return ArmbandSession::fromHandle(vav)->classifierType();
}

uint32_t zizidu_vav_get_unlock_pose(zizidu_vav_t vav)
{
    return ArmbandSession::fromHandle(vav)->unlockPose();
}

uint32_t zizidu_vav_get_status(zizidu_vav_t vav)
{
    // The value is the custom classifier flag alone; it says nothing about the connection or the
    // lock.
    return ArmbandSession::fromHandle(vav)->customClassifier();
}

uint64_t zizidu_vav_get_mac_address(zizidu_vav_t vav)
{
    return ArmbandSession::fromHandle(vav)->address();
}

// ---- MAC text ------------------------------------------------------------------

zizidu_string_t zizidu_mac_address_to_string(uint64_t mac_address)
{
    try {
        // With no error slot, a failure such as a failed allocation comes back as null.
        // zizidu_string_c_str and zizidu_string_free both accept that null, so a caller may test
        // for it at the end.
        return new zizidu_string{formatMacAddress(mac_address, "-")};
    } catch (...) {
        return nullptr;
    }
}

uint64_t zizidu_string_to_mac_address(const char* text)
{
    if (text == nullptr)
        return 0;
    try {
        // The separator is the same dash that zizidu_mac_address_to_string writes, so text made
        // there can be read back here. Because 0 also reports a failure, a caller cannot tell
        // malformed text from an address of 0.
        return parseMacAddress(text, "-");
    } catch (...) {
        return 0;
    }
}

const char* zizidu_string_c_str(zizidu_string_t string)
{
    // Points into the string object and is not a copy, so it must not be used after
    // zizidu_string_free.
    return string ? string->text.c_str() : nullptr;
}

void zizidu_string_free(zizidu_string_t string)
{
    delete string;
}
