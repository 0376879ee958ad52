#pragma once

#include "hub/training/ClassifierTraining.h"
#include "hub/vav/FirmwareVersion.h"

#include <cstdint>
#include <map>
#include <string>

namespace zizidu::training {

// What the training-data document says besides the samples.
struct TrainingDocument {
    std::uint64_t macAddress = 0;
    vav::FirmwareVersion firmware;
    // A version 4 UUID in its 36-character text form, new for each document.
    std::string sessionId;
    // Written after the fixed members, so a name equal to one of them
    // replaces it.
    std::map<std::string, std::string> metadata;
};

// The document as compact JSON, members in the byte order of their names:
// "data" (for each trainable pose a "trainer::CurrentGesture" record, then
// one "trainer::FeatureVector" record per sample), "firmwareVersion",
// "macAddress", "sessionId", "softwarePlatform", then the metadata. Throws
// std::runtime_error "Invalid number of samples in collected sensor data:
// <count>" unless every trainable pose holds exactly 100 feature vectors.
std::string buildTrainingDocument(const TrainingDocument& document, const PoseSamples& samples);

// A fresh random version 4 UUID in text form.
std::string newSessionId();

} // namespace zizidu::training
