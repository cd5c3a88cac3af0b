// UUCP lock files for serial devices.
#include "serial_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The pid a lock file names: ASCII (the usual form, blanks around it) or,
// from old programs, a binary int of four bytes. 0 when it names none.
long lock_pid(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;  // gone meanwhile
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n == 4) {
        int bin;
        std::memcpy(&bin, buf, 4);
        if (bin > 0) return bin;
    }
    if (n <= 0) return 0;
    buf[n] = '\0';
    char* end = nullptr;
    long pid = std::strtol(buf, &end, 10);
    while (end && (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t')) ++end;
    if (!end || *end != '\0' || pid <= 0) return 0;
    return pid;
}

bool pid_alive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

std::string serial_lock_dir() {
    const char* d = std::getenv("VELOR_LOCK_DIR");
    return d && *d ? d : "/var/lock";
}

std::string serial_lock_name(const std::string& real_device) {
    std::string name = real_device;
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
    else if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

SerialLockResult serial_lock_take(const std::string& real_device, std::string& path, long* pid, std::string& why) {
    path.clear();
    *pid = 0;
    const std::string dir = serial_lock_dir();
    if (access(dir.c_str(), W_OK | X_OK) != 0) return LOCK_NO_DIR;
    const std::string lock = dir + "/" + serial_lock_name(real_device);

    // The whole file first, under a name of our own.
    std::string tmp = dir + "/LTMP.XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = "cannot write a lock file in " + dir + ": " + std::strerror(errno);
        return LOCK_FAILED;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    const bool written = fchmod(fd, 0644) == 0 && write(fd, text, 11) == 11;
    const int write_errno = errno;
    close(fd);
    if (!written) {
        unlink(tmp.c_str());
        why = "cannot write a lock file in " + dir + ": " + std::strerror(write_errno);
        return LOCK_FAILED;
    }
    SerialLockResult result = LOCK_FAILED;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // link() never follows a link at the new name and fails if it exists.
        if (link(tmp.c_str(), lock.c_str()) == 0) {
            path = lock;
            result = LOCK_TAKEN;
            break;
        }
        if (errno != EEXIST) {
            why = "cannot make the lock file " + lock + ": " + std::strerror(errno);
            break;
        }
        const long holder = lock_pid(lock);
        if (holder < 0) continue;  // removed meanwhile: try again
        if (holder == 0 || pid_alive(holder)) {
            *pid = holder;
            result = LOCK_HELD;
            break;
        }
        // Stale: its owner is gone. Looked at once more right before it
        // goes, so a lock just taken by another program stays.
        if (lock_pid(lock) == holder) unlink(lock.c_str());
    }
    unlink(tmp.c_str());
    if (result == LOCK_FAILED && why.empty()) why = "cannot take the lock file " + lock;
    return result;
}

bool serial_lock_sweep(const std::string& real_device) {
    const std::string dir = serial_lock_dir();
    if (access(dir.c_str(), W_OK | X_OK) != 0) return false;
    const std::string lock = dir + "/" + serial_lock_name(real_device);
    const long holder = lock_pid(lock);
    if (holder <= 0 || pid_alive(holder)) return false;
    return lock_pid(lock) == holder && unlink(lock.c_str()) == 0;
}

void serial_lock_release(std::string& path) {
    if (path.empty()) return;
    if (lock_pid(path) == static_cast<long>(getpid())) unlink(path.c_str());
    path.clear();
}
