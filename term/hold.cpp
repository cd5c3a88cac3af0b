// The hold on a driver: one velterm at a time uses a driver's lines, so a
// key is never sent to a line that another velterm shows. The hold is a
// flock on int<v>.term beside the driver's record file; it ends with the
// process, however it ends, so a file left behind never blocks anybody.
#include "hold.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t hold_timed_out = 0;
void hold_on_alarm(int) { hold_timed_out = 1; }

std::string hold_exe_name(const std::string& proc_exe) {
    char buf[4096];
    ssize_t n = readlink(proc_exe.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    // A replaced executable reads "... (deleted)": still the same program.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The real user id of a process, or -1.
long hold_proc_uid(long pid) {
    FILE* in = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!in) return -1;
    long uid = -1;
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
        if (std::strncmp(line, "Uid:", 4) == 0) {
            char* end = nullptr;
            errno = 0;
            const long v = std::strtol(line + 4, &end, 10);
            if (end != line + 4 && errno == 0) uid = v;
            break;
        }
        // The rest of a line longer than the buffer.
        while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, in)) {
        }
    }
    std::fclose(in);
    return uid;
}

}  // namespace

std::string hold_path(int vector) { return drv_record_path(vector) + ".term"; }

int hold_open(int vector) {
    std::string path = hold_path(vector);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    // Only a plain file of our own: another's file could be held for ever.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

HoldOwner hold_read_owner(int fd) {
    HoldOwner o;
    char buf[512];
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return o;
    buf[n] = 0;
    char* end = nullptr;
    long pid = std::strtol(buf, &end, 10);
    if (end == buf || pid <= 0) return o;
    o.pid = pid;
    while (*end == ' ') ++end;
    std::string term(end);
    if (size_t nl = term.find('\n'); nl != std::string::npos) term.resize(nl);
    o.terminal = term.empty() ? "?" : term;
    return o;
}

static void hold_write_owner(int fd) {
    const char* tty = ttyname(STDIN_FILENO);
    std::string text = std::to_string(static_cast<long>(getpid())) + " " + (tty ? tty : "?") + "\n";
    if (ftruncate(fd, 0) != 0) return;
    ssize_t w = pwrite(fd, text.data(), text.size(), 0);
    (void)w;
}

HoldResult hold_take(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        hold_write_owner(fd);
        return HOLD_TAKEN;
    }
    return errno == EWOULDBLOCK ? HOLD_BUSY : HOLD_FAILED;
}

bool hold_owner_is_velterm(const HoldOwner& o) {
    if (o.pid <= 1 || o.pid == static_cast<long>(getpid())) return false;
    if (hold_proc_uid(o.pid) != static_cast<long>(getuid())) return false;
    std::string mine = hold_exe_name("/proc/self/exe");
    return !mine.empty() && hold_exe_name("/proc/" + std::to_string(o.pid) + "/exe") == mine;
}

bool hold_ask_leave(const HoldOwner& o) {
    if (!hold_owner_is_velterm(o)) return false;
    return kill(static_cast<pid_t>(o.pid), HOLD_LEAVE_SIGNAL) == 0;
}

HoldResult hold_wait(int fd, int timeout_s) {
    struct sigaction sa {}, old {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = hold_on_alarm;   // no SA_RESTART: the alarm ends the wait
    sigaction(SIGALRM, &sa, &old);
    hold_timed_out = 0;
    alarm(static_cast<unsigned>(timeout_s));
    int r;
    do {
        r = flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR && !hold_timed_out);
    alarm(0);
    sigaction(SIGALRM, &old, nullptr);
    if (r != 0) return hold_timed_out ? HOLD_BUSY : HOLD_FAILED;
    hold_write_owner(fd);
    return HOLD_TAKEN;
}
