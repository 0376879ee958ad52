#pragma once

#include "datacollection/DataCollectionWriter.h"
#include "tests/usage/CapturingReporter.h"

#include <picojson.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace datatest {

// A writer whose posts are kept in memory.
struct CapturedWriter {
    explicit CapturedWriter(bool upload)
        : posts(new usagetest::CapturingReporter())
        , writer(upload, std::unique_ptr<ReporterInterface>(posts))
    {
    }
    usagetest::CapturingReporter* posts;
    DataCollectionWriter writer;
};

// The records of a batch document, each as its compact text.
inline std::vector<std::string> recordTexts(const std::string& document)
{
    picojson::value parsed;
    std::vector<std::string> out;
    if (!picojson::parse(parsed, document).empty() || !parsed.get("data").is<picojson::array>())
        return {"<not a batch document>"};
    for (const picojson::value& record : parsed.get("data").get<picojson::array>())
        out.push_back(record.serialize());
    return out;
}

// Runs the event loop until `done` holds (at most `timeout`); returns its
// last value.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Saves the writer's records into `directory` and waits for the outcome.
DataCollectionWriter::SaveResult saveAndWait(DataCollectionWriter& writer, const QString& directory);

} // namespace datatest
