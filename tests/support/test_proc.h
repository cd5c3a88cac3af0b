// What /proc tells of another process, for the tests that check it sleeps.
#pragma once
#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// User and system CPU time so far, in clock ticks; -1 when it cannot be read.
inline long proc_cpu_ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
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
