#pragma once

#if defined(__SANITIZE_THREAD__)
#define VAV_PUMP_HANDOFF_VISIBLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VAV_PUMP_HANDOFF_VISIBLE 1
#endif
#endif

#if defined(VAV_PUMP_HANDOFF_VISIBLE)
#include <mutex>
#endif

// The listeners hand every hub event to QHub as a queued call. Qt's event
// queue orders that hand-off with locks a ThreadSanitizer build cannot see (a
// Qt that is not instrumented locks with bare futexes), so every argument
// copied on the pump thread and read on the main thread would be reported
// as a race. In such a build this lock repeats the ordering where the
// sanitizer can see it: each emit on the pump thread holds it, and QHub takes
// it before it handles a queued call, which Qt can only deliver once the
// emit that posted it has begun. In other builds it is empty.
namespace pumphandoff {

#if defined(VAV_PUMP_HANDOFF_VISIBLE)
inline std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

// Held across one emit on the pump thread.
class Emitting {
public:
    Emitting()
        : guard_(lock())
    {
    }

private:
    std::lock_guard<std::mutex> guard_;
};

// Called on the main thread before a queued call is handled.
inline void received()
{
    std::lock_guard<std::mutex> guard(lock());
}
#else
class Emitting {
public:
    // User-provided, so that an unused-variable warning does not fire.
    Emitting() {}
};

inline void received() {}
#endif

} // namespace pumphandoff
