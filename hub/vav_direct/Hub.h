#pragma once

#include "hub/vav/Hub.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace vav_direct {

class DirectListener;

// The class binding with the extension events: vav::Hub plus the
// DirectListeners and the assembly of armbands' log messages from their
// fragments.
class Hub : public vav::Hub {
public:
    // Longest log message handed out; a longer one is delivered in parts of
    // this length rather than kept growing.
    static constexpr std::size_t kMaxLogMessageLength = 256;

    using vav::Hub::Hub;

    // Listeners are not owned. Adding one twice has no further effect.
    void addDirectListener(DirectListener* listener);
    void removeDirectListener(DirectListener* listener);

    void onDirectEvent(const zizidu_event_t* event) override;

private:
    // Adds the record's fragment to its armband's buffer and returns the
    // messages it completes: the whole text when the fragment ends the
    // message (a fragment holding a 0 byte does; a full one of 20 characters
    // is continued by the next), and a part of kMaxLogMessageLength
    // characters whenever the buffer reaches that length. Usually none or
    // one; never an empty text.
    std::vector<std::string> assembleLog(vav::Vav* vav, const zizidu_event_t* event);

    std::vector<DirectListener*> directListeners_;
    // Per armband, so fragments of two armbands never mix.
    std::unordered_map<vav::Vav*, std::string> logBuffers_;
};

} // namespace vav_direct
