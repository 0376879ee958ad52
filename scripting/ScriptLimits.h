#pragma once

#include <chrono>
#include <cstddef>

// What one script state may take. Generous: they stop runaway scripts, not
// heavy ones. The defaults are the product's; tests pass tighter ones.
struct ScriptLimits {
    // Wall time of loading a connector (parse and main chunk).
    std::chrono::milliseconds loadBudget{5000};
    // Wall time of every other entry into the state: a callback, a global read,
    // closing the state (finalizers).
    std::chrono::milliseconds callBudget{1000};
    // Bytes the state may hold while script code runs.
    std::size_t memoryCap = std::size_t(96) * 1024 * 1024;
};
