#pragma once
// What the benchmark programs share: timing, the pane's wrapping of a query, peak RSS,
// medians, and runs in a child process whose one result line comes back on a pipe.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qv::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The statement a pane sends for a query: its columns plus the "*" and cell_list markers.
inline std::string wrap(const std::string& q)
{
    return "select e8z9fc77.*, '' as \"*\", '' as cell_list from (" + q + ") e8z9fc77";
}

// The process's peak resident set (VmHWM) in MB, 0 when it cannot be read.
inline double peakRssMb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    double mb = 0;
    while (std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, "VmHWM:", 6))
            mb = std::atof(line + 6) / 1024.0;
    std::fclose(f);
    return mb;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs args (searched on PATH when args[0] has no '/') with the given extra environment;
// appends its stdout to out and says whether it exited with 0.
inline bool runProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                       std::string& out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        for (const std::string& e : extraEnv)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[256];
    ssize_t k;
    while ((k = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(k));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One run in a child process, as its result line "seconds rows peak_mb" tells it.
struct ChildResult {
    double secs = 0, rssMb = 0;
    long long rows = 0;
};

// The child's side: prints the result line (the peak RSS is the child's own).
inline void printChildResult(double secs, long long rows)
{
    std::printf("%.6f %lld %.1f\n", secs, rows, peakRssMb());
}

// The parent's side: false when the line does not hold the three numbers.
inline bool parseChildResult(const std::string& line, ChildResult& r)
{
    return std::sscanf(line.c_str(), "%lf %lld %lf", &r.secs, &r.rows, &r.rssMb) == 3;
}

} // namespace qv::bench
