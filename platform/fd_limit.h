#pragma once
// The process's budget of open files, which bounds how many sockets a scan
// may hold at once. Callable from any thread.

#include <cstddef>

namespace platform
{

// Raises the soft limit of open files to the hard limit (once is enough; a
// later call changes nothing) and answers the soft limit in force afterwards.
// A limit the system does not bound answers SIZE_MAX.
std::size_t raise_fd_limit();

// How many files the process holds open right now; 0 when unknown.
std::size_t open_fd_count();

} // namespace platform
