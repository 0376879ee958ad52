#pragma once

#include "scripting/ScriptOutputCallback.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// Bounds what one connector writes to the console: lines are cut to a length,
// an entry into the script passes a number of lines, and the connector a
// number per time window. Past a cap lines are dropped, and one line says how
// many: for an entry when it ends, for a window at the first entry or line
// after it.
class ScriptOutputLimiter {
public:
    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t kMaxLineBytes = 4096;
    static constexpr int kLinesPerEntry = 100;
    static constexpr int kLinesPerWindow = 2000;
    static constexpr std::chrono::seconds kWindow{10};

    explicit ScriptOutputLimiter(ScriptOutputCallback sink, TimeSource now = std::chrono::steady_clock::now);

    // Reads at most kMaxLineBytes of `text`.
    void write(const char* text, std::size_t length);
    void write(const std::string& line) { write(line.data(), line.size()); }

    // An entry into the script; entries may nest, the outermost counts.
    void beginEntry();
    void endEntry();

    static std::string droppedLine(long long count);

private:
    void rollWindow();
    void reportDropped(long long& count);

    ScriptOutputCallback sink_;
    TimeSource now_;
    int depth_ = 0;
    int entryLines_ = 0;
    long long entryDropped_ = 0;
    std::chrono::steady_clock::time_point windowStart_;
    int windowLines_ = 0;
    long long windowDropped_ = 0;
};
