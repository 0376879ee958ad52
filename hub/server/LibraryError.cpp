/*
 * Copies the C error text into a std::string before freeing it, so the exception never reads freed
 * memory.
 */
#include "hub/server/LibraryError.h"

#include "hub/server/zizidu_server.h"

#include <stdexcept>
#include <string>

namespace vav_server {

void throwLibraryError(char* error)
{
    if (!error)
        return;
    const std::string text(error);
    zizidu_server_free_string(error);
    throw std::runtime_error(text);
}

} // namespace vav_server
