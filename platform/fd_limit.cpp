/*
 * Adjusts this process's soft limit on open descriptors. raise_fd_limit lifts it to the hard limit
 * for good. fd_limit_raise raises it toward a wanted count for the object's lifetime and puts the
 * old soft limit back when destroyed. open_fd_count counts the entries of /proc/self/fd.
 */
#include "platform/fd_limit.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdint>

namespace platform
{

namespace
{

std::size_t as_size(rlim_t value)
{
    // Unlimited, or too large for size_t, becomes SIZE_MAX.
    if (value == RLIM_INFINITY || value >= SIZE_MAX)
        return SIZE_MAX;
    return static_cast<std::size_t>(value);
}

} // namespace

std::size_t raise_fd_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // A refused setrlimit returns the unchanged soft limit; 0 only when getrlimit fails.
    return as_size(limit.rlim_cur);
}

fd_limit_raise::fd_limit_raise(std::size_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    limit_ = as_size(limit.rlim_cur);
    if (limit_ >= wanted)
        return;
    rlimit raised = limit;
    raised.rlim_cur = static_cast<rlim_t>(wanted);
    // Capped at the hard limit: wanting 8192 with a hard limit of 4096 sets 4096.
    if (limit.rlim_max != RLIM_INFINITY && raised.rlim_cur > limit.rlim_max)
        raised.rlim_cur = limit.rlim_max;
    // When nothing changed, raised_ stays false and the destructor restores nothing.
    if (raised.rlim_cur == limit.rlim_cur || setrlimit(RLIMIT_NOFILE, &raised) != 0)
        return;
    previous_ = limit.rlim_cur;
    raised_ = true;
    limit_ = as_size(raised.rlim_cur);
}

fd_limit_raise::~fd_limit_raise()
{
    if (!raised_)
        return;
    rlimit limit{};
    // Re-reads the limits so that only the soft limit is put back, whatever the hard limit is by
    // then.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    limit.rlim_cur = static_cast<rlim_t>(previous_);
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t open_fd_count()
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return 0;
    std::size_t count = 0;
    while (dirent *entry = readdir(dir)) {
        // Skips "." and "..", since every descriptor entry is a number.
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    // The directory's own descriptor was counted too.
    return count > 0 ? count - 1 : 0;
}

} // namespace platform
