#pragma once

#include "usage/ReporterInterface.h"
#include "hub/training/HttpPoster.h"
#include "hub/training/ServiceEndpoint.h"

#include <chrono>

// Posts to the maker's event-collection service: "POST /event/ HTTP/1.1"
// with Host, "Connection: close", "Content-Type: application/json" and
// Content-Length, then the body; the answer is never read and failures stay
// silent. The host comes from VAV_CONNECT_SERVICES_URL, read once at
// construction; without it the production and staging hosts are
// placeholders under ".invalid" and nothing leaves the machine.
//
// report() queues on the process's one event poster: one worker, at most
// 256 waiting posts or 16 MiB of body, beyond which a post is dropped and
// counted; 60 s per post, lookup included. reportBlocking() sends on the
// calling thread within 3 s in all.
//
// Threads: both forms may be called from any thread at once.
class Reporter : public ReporterInterface {
public:
    struct Limits {
        std::chrono::milliseconds blocking = std::chrono::seconds(3);
    };

    // On the process's event poster.
    Reporter();
    // On `poster`, which must outlive this object (tests, benchmarks).
    Reporter(zizidu::training::HttpPoster& poster, Limits limits);

    void report(std::string body, bool staging) override;
    void reportBlocking(std::string body, bool staging) override;

    // Where a post goes: the staging host or the production one.
    const zizidu::training::ServiceEndpoint& endpoint(bool staging) const
    {
        return staging ? staging_ : production_;
    }

    // Posts dropped so far by the poster this reporter uses.
    std::size_t dropped() const { return poster_.dropped(); }

private:
    zizidu::training::HttpRequest request(std::string body, bool staging) const;

    zizidu::training::HttpPoster& poster_;
    const Limits limits_;
    zizidu::training::ServiceEndpoint production_;
    zizidu::training::ServiceEndpoint staging_;
};

// The process's event poster, built on first use; its worker is stopped
// (2 s grace, then cancelled and joined) when the process exits, or earlier
// by stopEventPosts().
zizidu::training::HttpPoster& eventPosts();
void stopEventPosts();

// The event endpoint as the environment names it now.
zizidu::training::ServiceEndpoint eventEndpoint(bool staging);
