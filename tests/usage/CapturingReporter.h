/*
 * Records reports in memory so that a test can look at them afterwards. Both report forms end in
 * add(), which appends under the mutex, so the list holds posts in the order they took the lock.
 */
#pragma once

#include "usage/ReporterInterface.h"

#include <mutex>
#include <string>
#include <vector>

namespace usagetest {

// Keeps every body handed to it, with the form and host choice. Any thread.
class CapturingReporter : public ReporterInterface {
public:
    struct Post {
        std::string body;
        bool staging = false;
        bool blocking = false;
    };

    void report(std::string body, bool staging) override { add({std::move(body), staging, false}); }
    void reportBlocking(std::string body, bool staging) override { add({std::move(body), staging, true}); }

    std::vector<Post> posts() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, so the caller can walk it while other threads go on reporting.
        return posts_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_.clear();
    }

private:
    void add(Post post)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_.push_back(std::move(post));
    }

    mutable std::mutex mutex_;
    std::vector<Post> posts_;
};

} // namespace usagetest
