#pragma once

#include <string>

// Reads which application owns the foreground window and that window's title
// (both UTF-8). Unknown parts come back empty; the probe never fails.
class IForegroundProbe {
public:
    virtual ~IForegroundProbe() = default;
    virtual bool probe(std::string& appName, std::string& windowTitle) = 0;
};
