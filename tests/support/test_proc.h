// What /proc tells of another process, for the tests that check it sleeps.
#pragma once
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <sstream>
#include <string>

// /proc/PID/stat as it reads, "" when the process is gone. Read with plain
// calls: a process reaped between the open and the read fails the read
// with ESRCH, which a file stream turns into an exception.
inline std::string proc_stat(pid_t pid) {
    std::string stat;
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return stat;
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) stat.append(buf, static_cast<size_t>(n));
    close(fd);
    return stat;
}

// A process's state letter (R, S, Z, ...), 0 when it is gone.
inline char proc_state(pid_t pid) {
    const std::string stat = proc_stat(pid);
    // The name may hold blanks and parentheses: the state follows its last ')'.
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// User and system CPU time so far, in clock ticks; -1 when it cannot be read.
inline long proc_cpu_ticks(pid_t pid) {
    const std::string stat = proc_stat(pid);
    // The name may hold blanks and parentheses: fields are counted after its
    // last ')'. The state is field 3, utime and stime fields 14 and 15.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 > stat.size()) return -1;
    std::istringstream in(stat.substr(paren + 2));
    std::string field;
    long utime = -1, stime = -1;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}
