#include "common/WakeBatch.h"

#include <utility>
#include <vector>

namespace {

struct Batch {
    int depth = 0;
    std::vector<std::function<void()>> owed;
};

thread_local Batch batch;

} // namespace

WakeBatch::WakeBatch()
{
    ++batch.depth;
}

WakeBatch::~WakeBatch()
{
    if (--batch.depth > 0)
        return;
    // A wake may ask for another (made at once, the depth being 0 again) or
    // run a batch of its own, which then makes its wakes itself.
    while (!batch.owed.empty()) {
        std::vector<std::function<void()>> wakes;
        wakes.swap(batch.owed);
        for (std::function<void()>& wake : wakes)
            wake();
    }
}

void WakeBatch::wake(std::function<void()> wake)
{
    if (batch.depth > 0)
        batch.owed.push_back(std::move(wake));
    else
        wake();
}
