#pragma once

#include <cstddef>
#include <string>

struct stat;

// Reading a file that someone else controls (a removable drive's, one named
// on the command line), whole, without ever waiting on what lies at its path.

enum class RegularFileRead {
    Read,       // `bytes` holds the whole file
    NotOpened,  // it could not be opened (`error` says why; ELOOP for a link refused)
    NotRegular, // a FIFO, a device, a folder, a socket
    TooLarge,   // larger than the cap, as it stood or while it was read
    Failed,     // looking at it or reading it failed (`error` says why)
};

// Opens `path` read-only and non-blocking, so that a FIFO without a writer or
// a device never holds the open, decides on what was opened that it is a
// regular file of at most `maxBytes`, and reads it from that descriptor:
// nothing swapped in at the path after the open is read. A link at `path` is
// followed only when `followLinks`. `bytes` is cleared unless the file is
// read; `error` is the errno of a failure, else 0. `opened`, when given, gets
// what fstat said of the file that was opened (for a caller that decides on
// its owner or mode too).
RegularFileRead readRegularFile(const std::string& path, std::size_t maxBytes, bool followLinks, std::string& bytes,
                                int& error, struct stat* opened = nullptr);
