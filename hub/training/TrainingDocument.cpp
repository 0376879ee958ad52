/*
 * Turns complete pose samples into one JSON text and makes the session ids that go into it.
 * buildTrainingDocument checks the counts, lays out the records pose by pose through helpers that
 * share one envelope, then adds the fixed members and the metadata. It works from its arguments
 * alone and keeps nothing between calls.
 */
#include "hub/training/TrainingDocument.h"

#include "common/TextForms.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <picojson.h>

#include <array>

namespace zizidu::training {

namespace {

const char* const kEventPrefix = "trainer";
const char* const kSoftwarePlatform = "Linux";
// Indexed by pose number, so the order must follow the values 0 to 4 of vav::Pose.
const std::array<const char*, kTrainablePoses> kPoseNames = {"Rest", "Fist", "WaveIn", "WaveOut", "FingersSpread"};

picojson::value makeRecord(const std::string& prefix, const std::string& name, std::uint64_t timestamp,
                           picojson::object data)
{
    picojson::object record;
    record["data"] = picojson::value(std::move(data));
    record["eventName"] = picojson::value(prefix + "::" + name);
    // Written as text to keep all 64 bits; a double holds whole numbers exactly only up to 2^53.
    record["timestamp"] = picojson::value(uint64ToDecimalString(timestamp));
    return picojson::value(std::move(record));
}

picojson::value makeTrainerEventRecord(const std::string& prefix, std::uint64_t timestamp, const std::string& pose)
{
    picojson::object data;
    data["value"] = picojson::value(pose);
    return makeRecord(prefix, "CurrentGesture", timestamp, std::move(data));
}

picojson::value makeFeatureVectorRecord(const std::string& prefix, std::uint64_t timestamp, const Event& record)
{
    picojson::array values;
    for (std::uint32_t c = 0; c < kChannels; ++c)
        values.emplace_back(double(record.featureVector(c)));
    picojson::object data;
    data["value"] = picojson::value(std::move(values));
    data["motionArtifact"] = picojson::value(double(record.motionArtifact()));
    return makeRecord(prefix, "FeatureVector", timestamp, std::move(data));
}

std::string firmwareText(const vav::FirmwareVersion& v)
{
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + "." +
           std::to_string(v.hardwareRevision);
}

} // namespace

std::string buildTrainingDocument(const TrainingDocument& document, const PoseSamples& samples)
{
    // Must come first: the loop below calls at() and front(), and front() on an empty vector is
    // undefined.
    requireCompleteSamples(samples);

    picojson::array records;
    // Each pose adds one gesture record to its samples: 5 * (100 + 1) = 505 records.
    records.reserve(kTrainablePoses * (kSamplesPerPose + 1));
    for (std::uint32_t pose = 0; pose < kTrainablePoses; ++pose) {
        const std::vector<Event>& vectors = samples.at(pose);
        // The gesture record takes the time of the pose's first vector, so the two carry the same
        // timestamp.
        records.push_back(makeTrainerEventRecord(kEventPrefix, vectors.front().timestamp(), kPoseNames[pose]));
        for (const Event& vector : vectors)
            records.push_back(makeFeatureVectorRecord(kEventPrefix, vector.timestamp(), vector));
    }

    picojson::object top;
    top["sessionId"] = picojson::value(document.sessionId);
    top["macAddress"] = picojson::value(formatMacAddress(document.macAddress, "-"));
    top["firmwareVersion"] = picojson::value(firmwareText(document.firmware));
    top["softwarePlatform"] = picojson::value(kSoftwarePlatform);
    top["data"] = picojson::value(std::move(records));
    for (const auto& [name, value] : document.metadata)
        top[name] = picojson::value(value);
    return picojson::value(std::move(top)).serialize();
}

std::string newSessionId()
{
    // A generator of its own for each document, seeded from the system's
    // random source.
    boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

} // namespace zizidu::training
