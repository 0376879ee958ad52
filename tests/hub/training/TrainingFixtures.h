#pragma once

#include "hub/ArmbandSession.h"
#include "hub/Event.h"
#include "hub/ISessionOwner.h"
#include "hub/training/ClassifierTraining.h"
#include "hub/training/TrainingDataset.h"
#include "tests/hub/support/FakeContext.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

// ---- an armband session without a hub ----------------------------------------

// 0x0553005E0000 reads "00-00-5e-00-53-05".
inline constexpr std::uint64_t kAddress = 0x0553005E0000ull;

class FakeOwner : public zizidu::ISessionOwner {
public:
    hubtest::FakeContext context;

    ::ble::IContext& transport() override { return context; }
    void pushEvent(const zizidu::Event&) override {}
    void log(const std::string&) override {}
    std::uint32_t lockingPolicy() const override { return 1; }
    void onPaired(std::uint64_t) override {}
    void requestReconnect(std::uint64_t) override {}
    void forgetAddress(std::uint64_t) override {}
};

// A session of a paired armband that is connected and ready (firmware
// 1.5.111.7), or, with firmware 1.4.9, one that the session rejects. Records
// go in with the timestamps the test gives.
struct ConnectedArmband {
    FakeOwner owner;
    zizidu::ArmbandSession session{owner, kAddress};

    explicit ConnectedArmband(bool compatible = true)
    {
        session.onConnected(1, 1);
        if (!compatible) {
            feed(2, 0x17, {1, 0, 4, 0, 9, 0, 2, 0});
            return;
        }
        feed(2, 0x17, {1, 0, 5, 0, 111, 0, 7, 0});
        std::vector<std::uint8_t> info(20, 0);
        info[6] = 4;
        feed(3, 0x15, info);
        feed(4, 0x03, {'V', 'a', 'v'});
    }

    zizidu_vav_t handle() { return session.handle(); }

    void feed(std::uint64_t timestamp, std::uint16_t attribute, const std::vector<std::uint8_t>& bytes)
    {
        session.onAttributeData(timestamp, attribute, bytes.data(), bytes.size());
    }

    // A feature-vector notification as the armband sends it.
    void featureVector(std::uint64_t timestamp, const Channels& channels, std::uint8_t motionArtifact = 0)
    {
        std::vector<std::uint8_t> bytes;
        for (std::uint16_t value : channels) {
            bytes.push_back(std::uint8_t(value));
            bytes.push_back(std::uint8_t(value >> 8));
        }
        bytes.push_back(motionArtifact);
        feed(timestamp, 0x27, bytes);
    }
};

// Gathers all five poses of `dataset` from records queued in its inbox
// beforehand (sample s of pose p holds `channels(p, s)`, motion artifact
// (p + s) % 3, stamped 1000 * (100 * p + s + 1)). The dataset's clock must
// read earlier than those stamps.
inline void fillDataset(zizidu::training::TrainingDataset& dataset,
                        const std::function<Channels(std::uint32_t pose, std::uint32_t sample)>& channels)
{
    const zizidu_vav_t vav = dataset.armband().handle();
    for (std::uint32_t p = 0; p < 5; ++p)
        for (std::uint32_t s = 0; s < 100; ++s)
            dataset.addRecord(featureVector(1000ull * (100 * p + s + 1), vav, channels(p, s),
                                            std::uint8_t((p + s) % 3)));
    for (std::uint32_t p = 0; p < 5; ++p)
        dataset.gatherPoseSamples(p, nullptr, nullptr);
}

// A dataset on a fake clock that reads 1 (before every stamp of
// fillDataset) and gathers for at most `window`.
inline zizidu::training::TrainingDataset::Options fakeClock(std::chrono::milliseconds window)
{
    zizidu::training::TrainingDataset::Options options;
    options.window = window;
    options.now = [] { return std::uint64_t(1); };
    return options;
}

} // namespace trainingtest
