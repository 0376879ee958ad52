#pragma once

#include <malloc.h>

#include <cstddef>

namespace vavtest {

// Bytes the C heap has handed out and not taken back. Zero under a
// sanitizer, whose allocator keeps its own books (its leak check then
// speaks at exit).
inline std::ptrdiff_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return std::ptrdiff_t(info.uordblks + info.hblkhd);
}

// How much the heap grew over `runs` calls of `fn`, after one call that may
// fill caches.
template <typename Fn>
std::ptrdiff_t heapGrowth(int runs, Fn&& fn)
{
    fn();
    const std::ptrdiff_t before = heapInUse();
    for (int run = 0; run < runs; ++run)
        fn();
    return heapInUse() - before;
}

} // namespace vavtest
