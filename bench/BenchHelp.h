#pragma once

#include <cstdio>
#include <cstring>

namespace vavbench {

// True, after printing `usage` to standard output, when any argument asks
// for help; the bench then exits without measuring.
inline bool answeredHelp(int argc, char **argv, const char *usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 ||
        std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return true;
    }
  }
  return false;
}

} // namespace vavbench
