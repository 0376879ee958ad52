/*
 * Wraps each usage event in a JSON envelope with the application, system and session facts, hands
 * the text to the reporter, and can echo it to a stream for debugging. The environment variables
 * that steer staging and echoing are read once, in the constructor, so later changes have no
 * effect. Recording builds the event, then the envelope, reports, and echoes last; the mutex
 * guards only the echo.
 */
#include "datacollection/usage/UsageEventRecorder.h"

#include "datacollection/usage/ReporterInterface.h"

#include <QCoreApplication>
#include "datacollection/usage/UsageLog.h"
#include <QSysInfo>
#include <QUuid>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// Only presence counts: a variable set to 0 or to nothing still turns the flag on.
bool flagSet(const char* name)
{
    return std::getenv(name) != nullptr;
}

} // namespace

// JSON has no NaN or infinity, and picojson throws when given one, so these become null.
picojson::value jsonNumber(double value)
{
    return std::isfinite(value) ? picojson::value(value) : picojson::value();
}

// Each call makes a new random session id, so events of one session must share one context. Call
// it after the application version is set.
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
            nameFilter_ = std::regex(pattern, std::regex::ECMAScript);
            // Set only once the pattern has compiled; a bad one throws before this and leaves the
            // filter off.
            hasNameFilter_ = true;
        } catch (const std::regex_error& e) {
            qCDebug(vezUsage) << "VAV_CONNECT_LOG_EVENTS_WITH_NAME is not a valid pattern, no event is echoed:"
                                    << pattern << e.what();
        }
    }
}

picojson::value UsageEventRecorder::eventObject(const std::string& eventName, const picojson::object& data,
                                                std::uint64_t timestamp)
{
    picojson::object event;
    event["eventName"] = picojson::value(eventName);
    if (!data.empty())
        event["data"] = picojson::value(data);
    // picojson holds numbers as doubles, so a timestamp is exact up to 2^53 (9007199254740992) and
    // may be rounded above that.
    event["timestamp"] = picojson::value(static_cast<double>(timestamp));
    return picojson::value(std::move(event));
}

std::string UsageEventRecorder::envelopeText(const picojson::value& event) const
{
    picojson::object envelope;
    envelope["appId"] = picojson::value(appId_);
    // The envelope takes a list of events; here it always holds one.
    envelope["data"] = picojson::value(picojson::array{event});
    envelope["operatingSystemName"] = picojson::value(context_.operatingSystemName);
    envelope["operatingSystemVersion"] = picojson::value(context_.operatingSystemVersion);
    envelope["sessionId"] = picojson::value(context_.sessionId);
    envelope["softwarePlatform"] = picojson::value(softwarePlatform_);
    envelope["softwareVersion"] = picojson::value(context_.softwareVersion);
    envelope["uuid"] = picojson::value(uuid_);
    return picojson::value(std::move(envelope)).serialize();
}

// The pattern must match the whole name: "Pose" does not select "PoseDetected", but "Pose.*" does.
bool UsageEventRecorder::echoesName(const std::string& eventName) const
{
    // Without a pattern only the empty name would match, and no event has it.
    return hasNameFilter_ ? std::regex_match(eventName, nameFilter_) : eventName.empty();
}

void UsageEventRecorder::recordUsageEvent(const std::string& eventName, const picojson::object& data, bool async,
                                          std::uint64_t timestamp)
{
    if (!enabled_.load())
        return;
    try {
        const picojson::value event = eventObject(eventName, data, timestamp);
        std::string envelope = envelopeText(event);
        const bool echoEnvelope = logBatches_ && out_;
        const bool echoEvent = out_ && echoesName(eventName);
        // The envelope is moved into the reporter below, so the echo needs its own copy, made only
        // when it will be printed.
        const std::string envelopeEcho = echoEnvelope ? envelope : std::string();

        // Without a reporter the event can still be echoed. If the reporter throws, the echo is
        // skipped too.
        if (reporter_) {
            if (async)
                reporter_->report(std::move(envelope), staging_);
            else
                reporter_->reportBlocking(std::move(envelope), staging_);
        }
        if (echoEnvelope || echoEvent) {
            // One lock covers both lines, so echoes from other threads cannot come between an
            // envelope and its event.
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
