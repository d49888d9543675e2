#include "platform/fd_limit.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdint>

namespace platform
{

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
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= SIZE_MAX)
        return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t open_fd_count()
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return 0;
    std::size_t count = 0;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    // The directory's own descriptor was counted too.
    return count > 0 ? count - 1 : 0;
}

} // namespace platform
