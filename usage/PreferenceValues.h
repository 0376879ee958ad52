#pragma once

#include <map>
#include <string>

// A snapshot of application preferences by key text: the booleans, the
// floats and the texts (the pointer colour as "#rrggbb").
struct PreferenceValues {
    std::map<std::string, bool> bools;
    std::map<std::string, float> floats;
    std::map<std::string, std::string> texts;
};
