/*
 * Builds the JSON text of a usage event, wraps it in an envelope with the installation and run
 * details, and passes it to the reporter. recordUsageEvent drives this: it checks the enabled
 * flag, builds the event and then the envelope, posts, and echoes last. The settings from the
 * environment are fixed at construction; afterwards only the atomic flag changes, and a mutex
 * guards the output stream.
 */
#include "usage/UsageEventRecorder.h"

#include "usage/ReporterInterface.h"
#include "usage/UsageLog.h"
#include "hub/server/Utf8Text.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QUuid>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

bool flagSet(const char* name)
{
    return std::getenv(name) != nullptr;
}

// Every text in `value`, member names included, as valid UTF-8: a JSON text
// must be, and client ids and armband names arrive as raw bytes.
void makeTextsValid(picojson::value& value)
{
    if (value.is<std::string>()) {
        std::string& text = value.get<std::string>();
        text = zizidu_server::toValidUtf8(text);
    } else if (value.is<picojson::array>()) {
        for (picojson::value& element : value.get<picojson::array>())
            makeTextsValid(element);
    } else if (value.is<picojson::object>()) {
        picojson::object& members = value.get<picojson::object>();
        bool renamed = false;
        for (auto& member : members) {
            makeTextsValid(member.second);
            // A map's keys cannot be edited in place, so a bad name is only noted here, while the
            // values are repaired where they stand.
            renamed = renamed || zizidu_server::toValidUtf8(member.first) != member.first;
        }
        // Built anew only when a name changes: an object may hold thousands
        // of members (one per paired armband).
        if (!renamed)
            return;
        picojson::object valid;
        // Two names that differ only in bad bytes may become one; the one
        // that came first keeps it.
        for (auto& member : members)
            valid.emplace(zizidu_server::toValidUtf8(member.first), std::move(member.second));
        members.swap(valid);
    }
}

} // namespace

// picojson's number constructor throws on infinity and NaN, which would lose the whole event
// instead of one number.
picojson::value jsonNumber(double value)
{
    return std::isfinite(value) ? picojson::value(value) : picojson::value();
}

// Draws a new session id on each call, so events belong to one session only when they are recorded
// with the same context.
UsageContext UsageContext::current()
{
    UsageContext context;
    context.operatingSystemName = QSysInfo::productType().toStdString();
    context.operatingSystemVersion = QSysInfo::productVersion().toStdString();
    context.softwareVersion = QCoreApplication::applicationVersion().toStdString();
    context.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return context;
}

UsageEventRecorder::UsageEventRecorder(ReporterInterface* reporter, std::string uuid, bool enabled,
                                       UsageContext context, std::ostream* out)
    : reporter_(reporter)
    , softwarePlatform_("Linux")
    , context_(std::move(context))
    , appId_("com.virovov.vezurezora")
    , uuid_(std::move(uuid))
    , enabled_(enabled)
    , staging_(flagSet("VAV_CONNECT_SEND_EVENTS_TO_STAGING"))
    , logBatches_(flagSet("VAV_CONNECT_LOG_EVENT_BATCHES"))
    , out_(out)
{
    const char* pattern = std::getenv("VAV_CONNECT_LOG_EVENTS_WITH_NAME");
    if (pattern != nullptr && *pattern != '\0') {
        try {
            // The flag is set after the assignment: when the pattern does not compile,
            // hasNameFilter_ stays false and no event name matches.
            nameFilter_ = std::regex(pattern, std::regex::ECMAScript);
            hasNameFilter_ = true;
        } catch (const std::regex_error& e) {
            qCDebug(vezUsage) << "VAV_CONNECT_LOG_EVENTS_WITH_NAME is not a valid pattern, no event is echoed:"
                                    << pattern << e.what();
        }
    }
}

picojson::value UsageEventRecorder::eventObject(const std::string& eventName, picojson::object data,
                                                std::uint64_t timestamp)
{
    picojson::object event;
    event["eventName"] = picojson::value(eventName);
    // An event without details has no "data" member at all, rather than an empty object.
    if (!data.empty())
        event["data"] = picojson::value(std::move(data));
    // picojson numbers are doubles, exact for whole numbers up to 2^53; counted in microseconds,
    // that is about 285 years.
    event["timestamp"] = picojson::value(static_cast<double>(timestamp));
    picojson::value value(std::move(event));
    makeTextsValid(value);
    return value;
}

std::string UsageEventRecorder::envelopeText(const picojson::value& event) const
{
    picojson::object envelope;
    envelope["appId"] = picojson::value(appId_);
    // The envelope carries its events as an array, here with one element.
    envelope["data"] = picojson::value(picojson::array{event});
    envelope["operatingSystemName"] = picojson::value(context_.operatingSystemName);
    envelope["operatingSystemVersion"] = picojson::value(context_.operatingSystemVersion);
    envelope["sessionId"] = picojson::value(context_.sessionId);
    envelope["softwarePlatform"] = picojson::value(softwarePlatform_);
    envelope["softwareVersion"] = picojson::value(context_.softwareVersion);
    envelope["uuid"] = picojson::value(uuid_);
    picojson::value value(std::move(envelope));
    // Needed for the uuid and the context texts; an event that came from eventObject is already
    // valid and passes unchanged.
    makeTextsValid(value);
    return value.serialize();
}

// The whole name has to match: the pattern "Pose" does not echo PoseDetected, "Pose.*" does.
bool UsageEventRecorder::echoesName(const std::string& eventName) const
{
    // Without a pattern only the empty name would match, and no event has it.
    return hasNameFilter_ ? std::regex_match(eventName, nameFilter_) : eventName.empty();
}

void UsageEventRecorder::recordUsageEvent(const std::string& eventName, picojson::object data, bool async,
                                          std::uint64_t timestamp)
{
    // Read once per event: switching off later does not stop an event that is already past this
    // point.
    if (!enabled_.load())
        return;
    try {
        const picojson::value event = eventObject(eventName, std::move(data), timestamp);
        std::string envelope = envelopeText(event);
        const bool echoEnvelope = logBatches_ && out_;
        const bool echoEvent = out_ && echoesName(eventName);
        // Copied before the envelope is moved into the reporter, and only when it will be echoed.
        const std::string envelopeEcho = echoEnvelope ? envelope : std::string();

        // Posting comes before echoing and outside the lock: a stream that throws cannot cost the
        // post, and a blocking send does not hold up the echoes of other threads. With a null
        // reporter only the echo remains.
        if (reporter_) {
            if (async)
                reporter_->report(std::move(envelope), staging_);
            else
                reporter_->reportBlocking(std::move(envelope), staging_);
        }
        if (echoEnvelope || echoEvent) {
            std::lock_guard<std::mutex> lock(echoMutex_);
            if (echoEnvelope)
                *out_ << envelopeEcho << std::endl;
            if (echoEvent)
                *out_ << event.serialize() << std::endl;
        }
    } catch (const std::exception& e) {
        // A usage event never takes its caller down (out of memory, a failed
        // stream that throws).
        qCDebug(vezUsage) << "Usage event" << eventName.c_str() << "lost:" << e.what();
    }
}
