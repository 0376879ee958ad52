#pragma once

#include "common/ConcurrentQueue.h"
#include "hub/ArmbandSession.h"
#include "hub/Event.h"
#include "hub/ITrainingSink.h"
#include "hub/training/ClassifierTraining.h"
#include "hub/zizidu.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// The training dataset handle of the hub's C interface points at a
// TrainingDataset.
struct zizidu_training_dataset {
protected:
    zizidu_training_dataset() = default;
    ~zizidu_training_dataset() = default;
};

namespace zizidu::training {

// A custom classifier's training data for one armband: 100 feature vectors
// for each trainable pose, gathered while the user holds the pose, and
// name/value metadata for the training-data document.
//
// Threads: one caller at a time gathers, trains or reads the dataset (it has
// no lock of its own); interrupt() may come from any thread. While a
// gathering runs, the dataset is the session's training sink, and the hub's
// worker thread hands it records through addRecord().
//
// Lifetime: the dataset refers to its armband's session, which lives as long
// as the hub; free the dataset before the hub goes. Freeing it while a
// gathering runs on another thread is not allowed: interrupt() and wait for
// the gathering to return first.
class TrainingDataset : public zizidu_training_dataset, public ITrainingSink {
public:
    // (user data, intensity, progress up to 255), once per accepted vector.
    using ProgressHandler = void (*)(void* userData, std::uint8_t intensity, std::uint32_t progress);

    struct Options {
        // How long one gathering may take.
        std::chrono::milliseconds window{2500};
        // The clock of the record timestamps (microseconds since 1970).
        std::function<std::uint64_t()> now;
    };

    explicit TrainingDataset(ArmbandSession& armband);
    TrainingDataset(ArmbandSession& armband, Options options);
    ~TrainingDataset() override;

    TrainingDataset(const TrainingDataset&) = delete;
    TrainingDataset& operator=(const TrainingDataset&) = delete;

    zizidu_training_dataset_t handle() { return this; }
    static TrainingDataset* fromHandle(zizidu_training_dataset_t dataset)
    {
        return static_cast<TrainingDataset*>(dataset);
    }

    ArmbandSession& armband() { return armband_; }

    // Gathers 100 feature vectors of the armband stamped from now on for
    // `pose`, within the window. Throws zizidu_common::InvalidArgument "pose
    // is not a pose that can be trained" for a pose outside 0..4; the
    // session's refusal when the armband is rejected or not paired;
    // std::runtime_error "Vav disconnected while gathering training samples",
    // "Not enough samples to train pose (numsamples=<n> pose=<p>)" or
    // "Gathering of training samples was interrupted". On failure the pose's
    // entry is left empty. A second gathering while one runs is refused with
    // std::runtime_error "Training samples are already being gathered for
    // this dataset" and leaves the running one alone.
    void gatherPoseSamples(std::uint32_t pose, ProgressHandler progress, void* userData);

    // Ends a gathering that runs now at once, and makes every later one fail
    // at once: for a dataset about to be freed (the trainer closing, the
    // application shutting down). Any thread.
    void interrupt();

    // The model for the gathered samples; see trainCustomClassifier().
    std::unique_ptr<std::uint8_t[]> trainModel() const;

    // Stores the pair, replacing an earlier value of the same name. Throws
    // zizidu_common::InvalidArgument "name exceeds maximum length" (more than
    // 80 characters) or "value exceeds maximum length" (more than 255).
    void addMetadata(const char* name, const char* value);

    // The training-data document (new session id each time); throws like
    // training for poses that are not complete.
    std::string buildDocument() const;

    const PoseSamples& samples() const { return samples_; }
    const std::map<std::string, std::string>& metadata() const { return metadata_; }

    // The session's hand-over (hub worker thread, session mutex held).
    void addRecord(const Event& record) override;

private:

    ArmbandSession& armband_;
    const Options options_;
    ConcurrentQueue<Event> inbox_;
    PoseSamples samples_;
    std::map<std::string, std::string> metadata_;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> gathering_{false};
};

} // namespace zizidu::training
