#pragma once

#include <cstdint>
#include <string>

// One top-level application window as the keyboard mapper lists it.
struct AppWindowRecord {
    std::uint32_t processId = 0;
    // The file name of the process's executable, without its directory.
    std::string executableFileName;
    std::string windowTitle;
};
