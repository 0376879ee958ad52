#pragma once

#include <string>

// Posts one JSON text to the maker's event-collection path ("/event/").
// Both forms take the body already serialised and never alter it; neither
// reports an outcome nor throws. Callable from any thread.
class ReporterInterface {
public:
    virtual ~ReporterInterface() = default;
    // Queues the post and returns at once; it is sent in the background.
    virtual void report(std::string body, bool staging) = 0;
    // Sends on the calling thread and returns when the request has been
    // written, has failed, or its (short) time limit has run out.
    virtual void reportBlocking(std::string body, bool staging) = 0;
};
