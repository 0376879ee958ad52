#pragma once

namespace vav_server {

// When `error` (an error text of the SDK server's C interface) is set: takes
// its text, frees it and throws std::runtime_error with that text. Does
// nothing for null.
void throwLibraryError(char* error);

} // namespace vav_server
