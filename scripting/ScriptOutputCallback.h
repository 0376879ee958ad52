#pragma once

#include <functional>
#include <string>

// Receives text for the debug console, one call per line.
using ScriptOutputCallback = std::function<void(const std::string&)>;
