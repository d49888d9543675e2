#pragma once
// Figures of one process measured for that process alone: the benchmarks'
// own figures (peak reset before a run) and those of a reference tool they
// start. A spawned child's wait4() peak is no use: the child shares the
// parent's memory until it runs the tool, and that size counts as its peak,
// so the child's own status file is read while it runs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace bench
{

// A "kB" field ("VmHWM:", "VmRSS:") of a process's status file; 0 when it
// cannot be read (the process has ended).
inline long status_kb(const std::string &path, const char *field)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    long kb = 0;
    const std::string format = std::string(field) + " %ld kB";
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, format.c_str(), &kb) == 1)
            break;
    }
    std::fclose(f);
    return kb;
}

// User and system CPU time, in milliseconds.
inline double cpu_ms(const rusage &u)
{
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

inline double own_cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpu_ms(u);
}

// This process's peak resident size, and its reset to the current size.
inline long own_peak_kb()
{
    return status_kb("/proc/self/status", "VmHWM:");
}

inline void reset_own_peak()
{
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// CPU time a running process has used so far (user and system, from its stat
// file), in milliseconds; -1 when it cannot be read.
inline double process_cpu_ms(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char text[1024] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // Fields after the command name in parentheses, which may hold blanks.
    const char *rest = std::strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (!rest || std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                             &utime, &stime) != 2)
        return -1;
    return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

struct child_figures {
    bool started = false;
    bool exited_zero = false;
    double wall_ms = 0;
    double cpu_ms = 0;
    long peak_kb = 0;
};

// Runs `args` (found on PATH), its standard output and error into /dev/null
// when `quiet`, and waits for it.
inline child_figures run_child(std::vector<std::string> args, bool quiet)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    child_figures f;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return f;
    f.started = true;
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return f;
        f.peak_kb = std::max(f.peak_kb, status_kb(status_path, "VmHWM:"));
        usleep(1000);
    }
    f.wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    f.cpu_ms = cpu_ms(usage);
    f.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

} // namespace bench
