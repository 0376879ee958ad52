#pragma once

#include "hub/Event.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Training of a custom pose classifier from gathered feature vectors, and the
// layout of the model block the armband takes unchanged (little-endian):
//
//   offset 0     u32 1
//   offset 4     u32 0
//   offset 8     u32 number of poses (5)
//   offset 12    u32 number of cluster entries C (21, or 1 without clusters)
//   offset 16    float32[7][128] pose table: row p, column c is the smoothed
//                probability of cluster c for pose p
//   offset 3600  float32[128][8] cluster table: entry 0 zero, entries 1..20
//                unit-length cluster directions
namespace zizidu::training {

inline constexpr std::size_t kTrainablePoses = 5; // rest, fist, wave in, wave out, fingers spread
inline constexpr std::size_t kSamplesPerPose = 100;
inline constexpr std::size_t kChannels = 8;
inline constexpr std::size_t kClusters = 20;
inline constexpr std::size_t kModelPoseRows = 7;
inline constexpr std::size_t kModelClusterRoom = 128;
inline constexpr std::size_t kPoseTableOffset = 16;
inline constexpr std::size_t kClusterTableOffset = kPoseTableOffset + kModelPoseRows * kModelClusterRoom * 4;
inline constexpr std::size_t kModelSize = kClusterTableOffset + kModelClusterRoom * kChannels * 4;
static_assert(kModelSize == 7696, "the armband takes a block of exactly 7696 bytes");

using Vector8 = std::array<float, kChannels>;
// X[p][s][c]: channel c of the s-th feature vector of trainable pose p.
using TrainingInput = std::array<std::array<Vector8, kSamplesPerPose>, kTrainablePoses>;
// Gathered feature-vector records by pose number.
using PoseSamples = std::map<std::uint32_t, std::vector<Event>>;

// The trainable poses in training order are the pose numbers 0..4.
inline bool isTrainablePose(std::uint32_t pose) { return pose < kTrainablePoses; }

// Throws std::runtime_error "Invalid number of samples in collected sensor
// data: <count>" for the first trainable pose (in order) whose entry does not
// hold exactly 100 records; a missing entry counts 0.
void requireCompleteSamples(const PoseSamples& samples);

// The input matrix of complete samples (see requireCompleteSamples).
TrainingInput trainingInput(const PoseSamples& samples);

// Writes the model block for `input` into `model` (kModelSize bytes), which
// is zero-filled first. Too few samples above the activity threshold give a
// model without clusters (C = 1); that is not an error.
void computeClassifierModel(const TrainingInput& input, std::uint8_t* model);

// Checks the samples, then returns a new model block made with new[].
std::unique_ptr<std::uint8_t[]> trainCustomClassifier(const PoseSamples& samples);

} // namespace zizidu::training
