/*
 * Gathers feature vectors for one pose at a time from an armband session and hands the finished
 * sets on for training or for a document. Records cross threads through the inbox: the session
 * pushes them in addRecord, and gatherPoseSamples drains them on its caller's thread while it is
 * registered as the session's sink. A pose's entry is filled only by a full gathering, so the
 * readers find a complete set or an empty one. One atomic flag admits a single gathering at a
 * time; the other, once set, stays set.
 */
#include "hub/training/TrainingDataset.h"

#include "common/EventClock.h"
#include "common/ScopeExit.h"
#include "hub/common/InvalidArgument.h"
#include "hub/training/TrainingDocument.h"

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zizidu::training {

namespace {

constexpr std::size_t kMaxNameLength = 80;
constexpr std::size_t kMaxValueLength = 255;
constexpr std::uint32_t kProgressScale = 255;
// Feature-vector channels sum to at most 8 x 65535; the intensity scales
// 16384 to the progress scale and keeps the low 8 bits.
constexpr std::uint32_t kIntensityDivisor = 16384;

TrainingDataset::Options withDefaults(TrainingDataset::Options options)
{
    // Options leaves the clock empty by default, and calling an empty std::function would throw
    // std::bad_function_call.
    if (!options.now)
        options.now = currentTimeMicros;
    return options;
}

} // namespace

TrainingDataset::TrainingDataset(ArmbandSession& armband)
    : TrainingDataset(armband, Options{})
{
}

TrainingDataset::TrainingDataset(ArmbandSession& armband, Options options)
    : armband_(armband)
    , options_(withDefaults(std::move(options)))
{
}

TrainingDataset::~TrainingDataset() = default;

void TrainingDataset::addRecord(const Event& record)
{
    inbox_.push(record);
}

void TrainingDataset::interrupt()
{
    // Set before the push, so that the callback woken by that record already sees the flag.
    interrupted_ = true;
    // Wakes a gathering that waits for records; the record itself belongs to
    // no armband and is never counted.
    inbox_.push(Event());
}

void TrainingDataset::gatherPoseSamples(std::uint32_t pose, ProgressHandler progress, void* userData)
{
    if (!isTrainablePose(pose))
        throw zizidu_common::InvalidArgument("pose is not a pose that can be trained");
    if (interrupted_)
        throw std::runtime_error("Gathering of training samples was interrupted");
    // Two gatherings would drain one inbox and fill one map from two threads.
    if (gathering_.exchange(true))
        throw std::runtime_error("Training samples are already being gathered for this dataset");
    // Made only after the exchange has won, so a refused second call does not clear the flag of
    // the gathering that runs.
    ScopeExit done([this] { gathering_ = false; });

    armband_.setTrainingData(this);
    std::vector<Event> gathered;
    bool disconnected = false;
    {
        // Unregistered on every path, before any check below: after this the
        // session hands the dataset nothing more.
        ScopeExit unregister([this] { armband_.setTrainingData(nullptr); });

        // Emptied first, so a failure further on leaves no old vectors for training to pick up.
        samples_[pose].clear();
        const std::uint64_t start = options_.now();
        const zizidu_vav_t armband = armband_.handle();
        gathered.reserve(kSamplesPerPose);

        inbox_.run(std::uint32_t(options_.window.count()), [&](const Event& record) {
            if (interrupted_)
                return false;
            if (record.vav() != armband)
                return true;
            if (record.type() == zizidu_event_disconnected) {
                // Whatever its time: also one left over from an earlier gathering.
                disconnected = true;
                return false;
            }
            // The inbox may still hold vectors from an earlier gathering; the start time keeps
            // them out.
            if (record.type() != zizidu_event_feature_vector || record.timestamp() < start)
                return true;

            gathered.push_back(record);
            if (progress) {
                std::uint32_t sum = 0;
                for (std::uint32_t c = 0; c < kChannels; ++c)
                    sum += record.featureVector(c);
                // A sum of 8192 gives 8192 * 255 / 16384 = 127 and 16384 gives 255; 32768 gives
                // 510, which the cast cuts to 254. The largest product, 524280 * 255, still fits
                // 32 bits.
                const auto intensity = std::uint8_t(sum * kProgressScale / kIntensityDivisor);
                // With 100 samples per pose, the 50th vector reports 127 and the last one 255.
                progress(userData, intensity, std::uint32_t(gathered.size()) * kProgressScale / kSamplesPerPose);
            }
            return gathered.size() < kSamplesPerPose;
        });
    }

    // Interruption and disconnection are tested before the count, since both usually leave too few
    // vectors and would otherwise be reported as a mere shortage.
    if (interrupted_)
        throw std::runtime_error("Gathering of training samples was interrupted");
    if (disconnected)
        throw std::runtime_error("Vav disconnected while gathering training samples");
    if (gathered.size() < kSamplesPerPose)
        throw std::runtime_error("Not enough samples to train pose (numsamples=" + std::to_string(gathered.size()) +
                                 " pose=" + std::to_string(pose) + ")");
    samples_[pose] = std::move(gathered);
}

std::unique_ptr<std::uint8_t[]> TrainingDataset::trainModel() const
{
    return trainCustomClassifier(samples_);
}

void TrainingDataset::addMetadata(const char* name, const char* value)
{
    // Reads at most 81 bytes, however long the text: 80 bytes pass, 81 are refused. Bytes are
    // counted, so a multi-byte character uses up several.
    if (strnlen(name, kMaxNameLength + 1) > kMaxNameLength)
        throw zizidu_common::InvalidArgument("name exceeds maximum length");
    if (strnlen(value, kMaxValueLength + 1) > kMaxValueLength)
        throw zizidu_common::InvalidArgument("value exceeds maximum length");
    metadata_[name] = value;
}

std::string TrainingDataset::buildDocument() const
{
    TrainingDocument document;
    document.macAddress = armband_.address();
    document.firmware = armband_.firmwareVersion();
    document.sessionId = newSessionId();
    document.metadata = metadata_;
    return buildTrainingDocument(document, samples_);
}

} // namespace zizidu::training
