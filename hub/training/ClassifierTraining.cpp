/*
 * Turns a complete set of recorded pose samples into a binary classifier model. The mean of pose 0
 * sets an activity threshold. Samples from every pose that reach it are grouped by direction, and
 * each pose then gets a smoothed histogram of the groups its samples fall into. Those
 * probabilities, the unit group directions and a four-word header are written at fixed offsets in
 * a buffer of kModelSize bytes. The steps depend on their order: the completeness check precedes
 * indexing, and the cluster table must be final before a sample is classified.
 */
#include "hub/training/ClassifierTraining.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zizidu::training {

namespace {

constexpr float kThresholdFactor = 2.0f;
constexpr unsigned kMaxClusteringPasses = 1000;
constexpr std::size_t kMaxActiveSamples = kTrainablePoses * kSamplesPerPose;
constexpr std::uint32_t kClusterEntries = kClusters + 1; // entry 0: no cluster

float dotProduct(const Vector8& a, const Vector8& b)
{
    float sum = 0.0f;
    for (std::size_t c = 0; c < kChannels; ++c)
        sum += a[c] * b[c];
    return sum;
}

float vectorNorm(const Vector8& v)
{
    return std::sqrt(dotProduct(v, v));
}

// Yields NaN when either vector is zero (0/0). kMeansCosine relies on this: NaN fails its "less
// than" test, so a zero centre attracts no samples.
float cosineSimilarity(const Vector8& a, const Vector8& b)
{
    return dotProduct(a, b) / std::sqrt(dotProduct(a, a) * dotProduct(b, b));
}

// `count` must be above zero, or the division gives NaN in every channel.
Vector8 meanVector(const Vector8* samples, std::size_t count)
{
    Vector8 mean{};
    for (std::size_t s = 0; s < count; ++s)
        for (std::size_t c = 0; c < kChannels; ++c)
            mean[c] += samples[s][c];
    for (float& value : mean)
        value /= float(count);
    return mean;
}

// Cosine k-means over `samples`, refining `centres` in place. The lowest
// index wins ties, and a sample whose distances are all NaN (a zero sample,
// or only zero centres) goes to centre 0. A centre without members becomes
// the zero vector.
void kMeansCosine(std::array<Vector8, kClusters>& centres, const Vector8* samples, std::size_t count)
{
    std::array<int, kMaxActiveSamples> assignment;
    // No cluster has index -1, so the first pass counts every sample as changed and cannot end the
    // loop early.
    std::fill(assignment.begin(), assignment.end(), -1);

    for (unsigned pass = 0; pass < kMaxClusteringPasses; ++pass) {
        std::size_t changes = 0;
        for (std::size_t s = 0; s < count; ++s) {
            float best = FLT_MAX;
            int chosen = 0;
            for (std::size_t k = 0; k < kClusters; ++k) {
                const float distance = 1.0f - cosineSimilarity(centres[k], samples[s]);
                if (distance < best) {
                    best = distance;
                    chosen = int(k);
                }
            }
            if (assignment[s] != chosen)
                ++changes;
            assignment[s] = chosen;
        }

        // The sums use the raw samples, not unit vectors, so stronger samples pull a centre's
        // direction further than weak ones.
        std::array<Vector8, kClusters> sums{};
        std::array<std::size_t, kClusters> members{};
        for (std::size_t s = 0; s < count; ++s) {
            const std::size_t k = std::size_t(assignment[s]);
            ++members[k];
            for (std::size_t c = 0; c < kChannels; ++c)
                sums[k][c] += samples[s][c];
        }
        for (std::size_t k = 0; k < kClusters; ++k) {
            for (std::size_t c = 0; c < kChannels; ++c)
                centres[k][c] = members[k] == 0 ? 0.0f : sums[k][c] / float(members[k]);
        }

        // Checked after the centres are recomputed, so they match the final assignment. A pass
        // without changes would only repeat itself.
        if (changes == 0)
            break;
    }
}

// The cluster directions: entries 1..20 of `table`, or none (returns 1 as
// the entry count) when fewer than 20 samples reach the threshold.
std::uint32_t clusterActiveSamples(const TrainingInput& input, float threshold,
                                   std::array<Vector8, kModelClusterRoom>& table)
{
    // Sized for the case where every sample of every pose passes; only the first `count` elements
    // are ever filled.
    std::array<Vector8, kMaxActiveSamples> active;
    std::size_t count = 0;
    for (const auto& pose : input)
        for (const Vector8& sample : pose)
            if (vectorNorm(sample) >= threshold)
                active[count++] = sample;
    if (count < kClusters)
        return 1;

    std::array<Vector8, kClusters> centres;
    // Seeds are spread evenly over the active list, which is in pose order, so that the starting
    // centres come from different poses. With 100 active samples the step is 5 and the seeds are
    // 3, 8, 13 and so on up to 98.
    const float step = float(count) / float(kClusters);
    for (std::size_t j = 0; j < kClusters; ++j) {
        // Halves round away from zero. With exactly 20 active samples the
        // last seed would fall one past the list; it takes the last one.
        const long seed = std::lround((float(j) + 0.5f) * step);
        centres[j] = active[std::min(std::size_t(seed), count - 1)];
    }
    kMeansCosine(centres, active.data(), count);

    for (std::size_t j = 0; j < kClusters; ++j) {
        const float norm = vectorNorm(centres[j]);
        // A cluster left without members has a zero centre; its entry stays
        // zero rather than 0/0, and classification never picks it (its dot
        // product is 0, never above 0).
        if (norm > 0.0f)
            for (std::size_t c = 0; c < kChannels; ++c)
                table[j + 1][c] = centres[j][c] / norm;
    }
    return kClusterEntries;
}

struct Segment {
    std::size_t first;
    std::size_t last;
};

// The samples around the first and last one that reach the threshold, one
// more on each side; all of them when none does.
Segment findActiveSegment(const std::array<Vector8, kSamplesPerPose>& samples, float threshold)
{
    std::size_t first = 0;
    std::size_t last = kSamplesPerPose - 1;
    bool any = false;
    for (std::size_t s = 0; s < kSamplesPerPose; ++s) {
        if (vectorNorm(samples[s]) >= threshold) {
            if (!any)
                first = s;
            last = s;
            any = true;
        }
    }
    if (first > last) {
        first = 0;
        last = kSamplesPerPose - 1;
    }
    // Both ends are inclusive. Activity from 12 to 30 gives 11 to 31. The test for 0 keeps the
    // unsigned index from wrapping.
    return {first == 0 ? 0 : first - 1, std::min(kSamplesPerPose - 1, last + 1)};
}

// Returns the entry in 1..entries-1 whose direction is closest to the sample, or 0 when fewer than
// two channels reach the threshold or no similarity is positive. The threshold applies here to
// single channels, whereas clustering compares it with the whole vector's norm, so a sample that
// helped form a cluster can still get 0.
std::uint32_t classifySample(const Vector8& sample, float threshold,
                             const std::array<Vector8, kModelClusterRoom>& table, std::uint32_t entries)
{
    int strong = 0;
    for (float value : sample)
        if (value >= threshold)
            ++strong;
    if (strong < 2)
        return 0;

    const float norm = vectorNorm(sample);
    Vector8 unit;
    for (std::size_t c = 0; c < kChannels; ++c)
        unit[c] = sample[c] / norm;

    std::uint32_t chosen = 0;
    float best = 0.0f;
    for (std::uint32_t j = 1; j < entries; ++j) {
        const float similarity = dotProduct(table[j], unit);
        if (similarity > best) {
            best = similarity;
            chosen = j;
        }
    }
    return chosen;
}

// Writes the lowest byte first whatever the host's byte order, so the model's bytes do not depend
// on the machine.
void putU32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = std::uint8_t(value >> (8 * i));
}

void putFloat(std::uint8_t* at, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putU32(at, bits);
}

} // namespace

// A pose missing from the map counts as 0 samples. Keys outside the trainable range are ignored.
void requireCompleteSamples(const PoseSamples& samples)
{
    for (std::uint32_t pose = 0; pose < kTrainablePoses; ++pose) {
        const auto entry = samples.find(pose);
        const std::size_t count = entry == samples.end() ? 0 : entry->second.size();
        if (count != kSamplesPerPose)
            throw std::runtime_error("Invalid number of samples in collected sensor data: " + std::to_string(count));
    }
}

TrainingInput trainingInput(const PoseSamples& samples)
{
    requireCompleteSamples(samples);
    TrainingInput input;
    for (std::uint32_t pose = 0; pose < kTrainablePoses; ++pose) {
        const std::vector<Event>& records = samples.at(pose);
        for (std::size_t s = 0; s < kSamplesPerPose; ++s)
            for (std::uint32_t c = 0; c < kChannels; ++c)
                input[pose][s][c] = float(records[s].featureVector(c));
    }
    return input;
}

void computeClassifierModel(const TrainingInput& input, std::uint8_t* model)
{
    // Table columns past the entries in use are not written below, so they keep this zero.
    std::memset(model, 0, kModelSize);

    const Vector8 restMean = meanVector(input[0].data(), kSamplesPerPose);
    // A rest mean with norm 150 gives a threshold of 300.
    const float threshold = kThresholdFactor * vectorNorm(restMean);

    std::array<Vector8, kModelClusterRoom> clusters{};
    const std::uint32_t entries = clusterActiveSamples(input, threshold, clusters);

    for (std::size_t pose = 0; pose < kTrainablePoses; ++pose) {
        const Segment segment =
            pose == 0 ? Segment{0, kSamplesPerPose - 1} : findActiveSegment(input[pose], threshold);

        std::array<std::uint32_t, kModelClusterRoom> histogram{};
        for (std::size_t s = segment.first; s <= segment.last; ++s)
            ++histogram[classifySample(input[pose][s], threshold, clusters, entries)];

        std::uint32_t count = std::uint32_t(segment.last - segment.first + 1);
        // Bin 0 cannot exceed the segment's length, so the subtraction does not wrap.
        if (pose != 0) {
            // Samples that fall in no cluster do not count for a moving pose.
            count -= histogram[0];
            histogram[0] = 0;
        }
        for (std::uint32_t c = 0; c < entries; ++c) {
            // Adding one to each bin keeps unseen clusters above zero, and adding `entries` below
            // makes the row sum to 1. With 21 entries and 21 counted samples, a bin of 5 gives
            // 6/42, about 0.143, and an empty one 1/42. Without clusters the single entry gets 1.
            const float probability = float(histogram[c] + 1) / float(entries + count);
            putFloat(model + kPoseTableOffset + (pose * kModelClusterRoom + c) * 4, probability);
        }
    }

    for (std::size_t j = 0; j < kModelClusterRoom; ++j)
        for (std::size_t c = 0; c < kChannels; ++c)
            putFloat(model + kClusterTableOffset + (j * kChannels + c) * 4, clusters[j][c]);

    putU32(model + 0, 1);
    putU32(model + 4, 0);
    putU32(model + 8, std::uint32_t(kTrainablePoses));
    // Includes entry 0, so this is 21 with clusters and 1 without.
    putU32(model + 12, entries);
}

std::unique_ptr<std::uint8_t[]> trainCustomClassifier(const PoseSamples& samples)
{
    const TrainingInput input = trainingInput(samples);
    // The new bytes are uninitialised; computeClassifierModel clears them first. Incomplete
    // samples throw before this allocation.
    std::unique_ptr<std::uint8_t[]> model(new std::uint8_t[kModelSize]);
    computeClassifierModel(input, model.get());
    return model;
}

} // namespace zizidu::training
