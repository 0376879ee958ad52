/*
 * Adds to and reads one counter atomically; relaxed order suffices because no other data is
 * published through it.
 */
#include "common/Handoffs.h"

#include <atomic>

namespace handoffs {

namespace {

std::atomic<std::uint64_t> g_count{0};

} // namespace

void note()
{
    g_count.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t count()
{
    return g_count.load(std::memory_order_relaxed);
}

} // namespace handoffs
