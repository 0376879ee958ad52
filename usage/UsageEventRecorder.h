#pragma once

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>

class ReporterInterface;

// What identifies this run of the program in every envelope.
struct UsageContext {
    std::string operatingSystemName;
    std::string operatingSystemVersion;
    std::string softwareVersion;
    // 36 characters, new each run.
    std::string sessionId;

    // QSysInfo's product type and version, the application version and a
    // fresh random session id.
    static UsageContext current();
};

// Wraps each usage event in the envelope that identifies the installation
// and the run, and hands it to the poster; echoes events and envelopes to a
// stream when the environment asks for it.
//
// The environment is read at construction:
//  - VAV_CONNECT_SEND_EVENTS_TO_STAGING (flag): post to the staging host;
//  - VAV_CONNECT_LOG_EVENT_BATCHES (flag): echo every envelope;
//  - VAV_CONNECT_LOG_EVENTS_WITH_NAME: an ECMAScript pattern; an event whose
//    whole name matches is echoed. Unset or empty matches nothing; an invalid
//    pattern matches nothing and is reported once as a debug line.
// A flag counts as set when the variable exists, whatever its value.
//
// Threads: recordUsageEvent and the enabled flag may be used from any
// thread; the echo is serialised so lines never interleave.
class UsageEventRecorder {
public:
    UsageEventRecorder(ReporterInterface* reporter, std::string uuid, bool enabled, UsageContext context,
                       std::ostream* out);

    // Nothing is posted or echoed while disabled. Numbers that are not
    // finite are written as null; bytes of a text that are not UTF-8 as
    // U+FFFD.
    void recordUsageEvent(const std::string& eventName, picojson::object data, bool async,
                          std::uint64_t timestamp);

    void setEnabled(bool enabled) { enabled_.store(enabled); }
    bool isEnabled() const { return enabled_.load(); }
    bool staging() const { return staging_; }
    const std::string& uuid() const { return uuid_; }
    const UsageContext& context() const { return context_; }

    // The compact texts that recordUsageEvent posts and echoes.
    static picojson::value eventObject(const std::string& eventName, picojson::object data,
                                       std::uint64_t timestamp);
    std::string envelopeText(const picojson::value& event) const;

private:
    bool echoesName(const std::string& eventName) const;

    ReporterInterface* const reporter_;
    const std::string softwarePlatform_;
    const UsageContext context_;
    const std::string appId_;
    const std::string uuid_;
    std::atomic<bool> enabled_;
    const bool staging_;
    bool hasNameFilter_ = false;
    std::regex nameFilter_;
    const bool logBatches_;
    std::ostream* const out_;
    std::mutex echoMutex_;
};

// A JSON number, or null when `value` is not finite (JSON has no text for it).
picojson::value jsonNumber(double value);
