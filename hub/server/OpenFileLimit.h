#pragma once

namespace zizidu_server {

// Raises this process's soft limit on open files to its hard limit: every client socket, even one that never finishes its upgrade,
// holds a descriptor, and the usual soft limit (1024) is far below what a
// few thousand silent local sockets take. True when the soft limit is the
// hard one afterwards.
bool raiseOpenFileLimit();

} // namespace zizidu_server
