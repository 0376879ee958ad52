/*
 * Checks a training-data document as plain text, with no JSON parser in between. A test takes the
 * session id, which differs from one send to the next, out of what was sent, checks its form and
 * hands it to the builder of the expected document, so that the rest compares byte for byte. The
 * builder writes values without escaping, so its inputs must hold no quotes, backslashes or
 * control characters.
 */
#pragma once

#include "tests/hub/training/TrainingFixtures.h"

#include <map>
#include <string>

namespace trainingtest {

// The "sessionId" of a training-data document, or "" without one.
inline std::string sessionIdOf(const std::string& document)
{
    const std::string key = "\"sessionId\":\"";
    // Takes the first match anywhere in the text, so a whole HTTP request with its header block
    // works as well as a bare document.
    const std::size_t start = document.find(key);
    if (start == std::string::npos)
        return std::string();
    const std::size_t from = start + key.size();
    const std::size_t end = document.find('"', from);
    return end == std::string::npos ? std::string() : document.substr(from, end - from);
}

// Lower-case 8-4-4-4-12 hex with version 4 and the RFC 4122 variant.
inline bool isVersion4Uuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Index 14 opens the third group and 19 the fourth; the size check above keeps both in range.
    return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

// The document that fillDataset(dataset, channels) gives, written out by
// hand: compact, members in name order, metadata (plain texts) over the
// fixed members.
inline std::string expectedDocument(const std::function<Channels(std::uint32_t, std::uint32_t)>& channels,
                                    const std::string& firmware, const std::string& mac,
                                    const std::string& sessionId, const std::map<std::string, std::string>& metadata)
{
    const char* const poseNames[] = {"Rest", "Fist", "WaveIn", "WaveOut", "FingersSpread"};
    std::string data = "[";
    for (std::uint32_t p = 0; p < 5; ++p) {
        if (p != 0)
            data += ",";
        // Pose p shares its timestamp with its own first sample: for p = 2 both are 1000 * 201 =
        // 201000.
        data += std::string("{\"data\":{\"value\":\"") + poseNames[p] +
                "\"},\"eventName\":\"trainer::CurrentGesture\",\"timestamp\":\"" +
                std::to_string(1000ull * (100 * p + 1)) + "\"}";
        for (std::uint32_t s = 0; s < 100; ++s) {
            data += ",{\"data\":{\"motionArtifact\":" + std::to_string((p + s) % 3) + ",\"value\":[";
            const Channels c = channels(p, s);
            for (std::size_t i = 0; i < c.size(); ++i)
                data += (i ? "," : "") + std::to_string(c[i]);
            data += "]},\"eventName\":\"trainer::FeatureVector\",\"timestamp\":\"" +
                    std::to_string(1000ull * (100 * p + s + 1)) + "\"}";
        }
    }
    data += "]";

    std::map<std::string, std::string> members = {
        {"data", data},
        {"firmwareVersion", "\"" + firmware + "\""},
        {"macAddress", "\"" + mac + "\""},
        {"sessionId", "\"" + sessionId + "\""},
        {"softwarePlatform", "\"Linux\""},
    };
    // Assignment replaces a fixed member of the same name, where insert would keep the old one.
    for (const auto& [name, value] : metadata)
        members[name] = "\"" + value + "\"";
    std::string out = "{";
    for (const auto& [name, value] : members)
        out += (out.size() > 1 ? ",\"" : "\"") + name + "\":" + value;
    return out + "}";
}

} // namespace trainingtest
