#pragma once

#include "hub/Event.h"
#include "hub/training/ClassifierTraining.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

namespace trainingtest {

using zizidu::training::PoseSamples;

using Channels = std::array<std::uint16_t, 8>;

inline zizidu::Event featureVector(std::uint64_t timestamp, zizidu_vav_t vav, const Channels& channels,
                                   std::uint8_t motionArtifact = 0)
{
    zizidu::gatt::FeatureVectorValue value;
    value.values = channels;
    value.motionArtifact = motionArtifact;
    return zizidu::Event::featureVector(timestamp, vav, value);
}

// 100 feature vectors for each trainable pose, sample s of pose p holding
// `channels(p, s)` and stamped 1000 * (100 * p + s + 1).
inline PoseSamples makeSamples(const std::function<Channels(std::uint32_t pose, std::uint32_t sample)>& channels,
                               zizidu_vav_t vav = nullptr)
{
    PoseSamples samples;
    for (std::uint32_t p = 0; p < 5; ++p)
        for (std::uint32_t s = 0; s < 100; ++s)
            samples[p].push_back(featureVector(1000ull * (100 * p + s + 1), vav, channels(p, s)));
    return samples;
}

inline Channels flat(std::uint16_t value)
{
    Channels c;
    c.fill(value);
    return c;
}

// Rest everywhere at 10; each moving pose lifts one pair of channels to 1000
// over a stretch of its samples: fist channels 0-1 (samples 10..89), wave in
// 2-3 (10..89), wave out 4-5 (20..59), fingers spread 6-7 (10..89).
inline Channels structuredPose(std::uint32_t pose, std::uint32_t sample)
{
    Channels c = flat(10);
    const bool active = pose == 3 ? (sample >= 20 && sample < 60) : (sample >= 10 && sample < 90);
    if (pose != 0 && active) {
        c[2 * (pose - 1)] = 1000;
        c[2 * (pose - 1) + 1] = 1000;
    }
    return c;
}

// Readers of a model block.
inline std::uint32_t modelWord(const std::uint8_t* model, std::size_t offset)
{
    return std::uint32_t(model[offset]) | std::uint32_t(model[offset + 1]) << 8 |
           std::uint32_t(model[offset + 2]) << 16 | std::uint32_t(model[offset + 3]) << 24;
}

inline float modelFloat(const std::uint8_t* model, std::size_t offset)
{
    const std::uint32_t bits = modelWord(model, offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline float poseCell(const std::uint8_t* model, std::size_t pose, std::size_t cluster)
{
    return modelFloat(model, zizidu::training::kPoseTableOffset + (pose * 128 + cluster) * 4);
}

inline float clusterCell(const std::uint8_t* model, std::size_t entry, std::size_t channel)
{
    return modelFloat(model, zizidu::training::kClusterTableOffset + (entry * 8 + channel) * 4);
}

} // namespace trainingtest
