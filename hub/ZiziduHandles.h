#pragma once

// What the C interface's opaque handles point at. Internal to the hub library.

#include "hub/Hub.h"
#include "hub/gatt/VibrationPattern.h"
#include "hub/zizidu.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

struct zizidu_hub {
    explicit zizidu_hub(std::string applicationId);

    // Keeps `name` for the hub's lifetime and returns its characters. The
    // session's own name is rewritten on the hub's worker thread at every
    // connection and by set-name on any thread, so a pointer into it could
    // be freed under a caller; every distinct name an armband has had is
    // kept here instead (at most 20 bytes each, and names rarely change).
    const char* keepName(zizidu_vav_t vav, std::string name);

    zizidu::Hub core;

private:
    std::mutex namesMutex;
    std::map<zizidu_vav_t, std::set<std::string>> names;
};

struct zizidu_string {
    std::string text;
};

struct zizidu_vibration_pattern {
    zizidu::gatt::VibrationPattern pattern;
};
