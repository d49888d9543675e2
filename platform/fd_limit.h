#pragma once
// The process's budget of open files, which bounds how many sockets a scan
// may hold at once. Callable from any thread; the limit itself is the
// process's, so only one fd_limit_raise should be alive at a time.

#include <cstddef>

namespace platform
{

// Raises the soft limit of open files to the hard limit (once is enough; a
// later call changes nothing) and answers the soft limit in force afterwards.
// A limit the system does not bound answers SIZE_MAX.
std::size_t raise_fd_limit();

// Raises the soft limit of open files for as long as the object lives, only
// as far as `wanted` (or the hard limit, when that is lower) and only when it
// is lower now; the destructor puts the previous soft limit back, so that the
// programs started later do not inherit the raised one.
class fd_limit_raise final
{
  public:
    explicit fd_limit_raise(std::size_t wanted);
    ~fd_limit_raise();
    fd_limit_raise(const fd_limit_raise &) = delete;
    fd_limit_raise &operator=(const fd_limit_raise &) = delete;

    // The soft limit in force while the object lives: SIZE_MAX when the
    // system does not bound it, 0 when it cannot be read.
    std::size_t limit() const { return limit_; }

  private:
    std::size_t limit_ = 0;
    bool raised_ = false;
    unsigned long long previous_ = 0; // the soft limit before, when raised
};

// How many files the process holds open right now; 0 when unknown.
std::size_t open_fd_count();

} // namespace platform
