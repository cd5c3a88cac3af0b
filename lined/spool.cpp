// Spool files: what a line receives while its ring is full, on disk in a
// private directory. One file per line, created when first needed, held
// open (and locked) until the line no longer needs it; never reopened by
// name, so a name replaced behind our back changes nothing we read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon.h"

namespace {

// Space already handed on to the ring goes back to the file system in
// pieces of this size while the rest is still waiting.
constexpr uint64_t SPOOL_PUNCH_PIECE = 1 << 20;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// mkdir -p with 0700 for what it makes.
int make_dirs(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

// "int<vv>-<pid>-<line>.spool": the vector and pid of the driver that made it.
bool spool_name_parse(const char* name, int* vector, long* pid, int* line) {
    int used = 0;
    unsigned v = 0;
    if (std::sscanf(name, "int%2x-%ld-%d.spool%n", &v, pid, line, &used) != 3) return false;
    *vector = static_cast<int>(v);
    return name[used] == '\0' && *pid > 0 && *line >= 0;
}

// Removes the name only while it still names the file we hold.
void unlink_if_ours(int dir_fd, const std::string& name, int fd) {
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0) return;
    if (fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (same_file(held, named)) unlinkat(dir_fd, name.c_str(), 0);
}

}  // namespace

std::string spool_dir_path() {
    const char* v = getenv("VELOR_SPOOL");
    if (v && *v) return v;
    const char* cache = getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::string(cache) + "/velor/spool";
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/velor/spool";
    return {};
}

int spool_dir_open(SpoolDir& d, bool create) {
    if (d.fd >= 0) return 0;
    d.path = spool_dir_path();
    if (d.path.empty()) return ENOENT;
    if (create) {
        int e = make_dirs(d.path);
        if (e) return e;
    }
    int e = 0;
    int fd = open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        close(fd);
        return EPERM;  // another user's directory: our lines' output stays out of it
    }
    if ((st.st_mode & 077) && fchmod(fd, 0700) != 0) {
        e = errno;
        close(fd);
        return e;
    }
    d.fd = fd;
    return 0;
}

void spool_dir_close(SpoolDir& d) {
    if (d.fd >= 0) close(d.fd);
    d.fd = -1;
}

void spool_sweep(SpoolDir& d) {
    if (spool_dir_open(d, false) != 0) return;
    int fd = dup(d.fd);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return;
    }
    while (dirent* ent = readdir(dir)) {
        int vector, line;
        long pid;
        if (!spool_name_parse(ent->d_name, &vector, &pid, &line)) continue;
        // The lock is the owner's for as long as it runs: a file nobody
        // locks belongs to a driver that is gone.
        int f = openat(d.fd, ent->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (f < 0) continue;
        struct stat st {};
        if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) && flock(f, LOCK_EX | LOCK_NB) == 0)
            unlink_if_ours(d.fd, ent->d_name, f);
        close(f);
    }
    closedir(dir);
}

int spool_create(SpoolDir& d, Spool& s, int vector, int line) {
    if (s.fd >= 0) return 0;
    int e = spool_dir_open(d, true);
    if (e) return e;
    char name[64];
    std::snprintf(name, sizeof name, "int%02x-%ld-%d.spool", vector, static_cast<long>(getpid()), line);
    int fd = openat(d.fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        e = errno;
        // The directory may have gone or changed: look it up again next time.
        if (e == ENOENT || e == ESTALE) spool_dir_close(d);
        return e;  // EEXIST: something (a link, a file) sits under our name; never used
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
        flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return EPERM;
    }
    s = Spool{};
    s.fd = fd;
    s.name = name;
    return 0;
}

void spool_remove(SpoolDir& d, Spool& s) {
    if (s.fd < 0) return;
    if (d.fd >= 0) unlink_if_ours(d.fd, s.name, s.fd);
    close(s.fd);
    s = Spool{};
}

int spool_append(Spool& s, const uint8_t* p, size_t n, size_t* written) {
    *written = 0;
    while (*written < n) {
        ssize_t r = pwrite(s.fd, p + *written, n - *written, static_cast<off_t>(s.end));
        if (r > 0) {
            *written += static_cast<size_t>(r);
            s.end += static_cast<uint64_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        return r == 0 ? ENOSPC : errno;
    }
    return 0;
}

int spool_take(Spool& s, uint8_t* p, size_t n, size_t* got) {
    *got = 0;
    if (n > s.end - s.start) n = static_cast<size_t>(s.end - s.start);
    while (*got < n) {
        ssize_t r = pread(s.fd, p + *got, n - *got, static_cast<off_t>(s.start));
        if (r > 0) {
            *got += static_cast<size_t>(r);
            s.start += static_cast<uint64_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        return r == 0 ? EIO : errno;  // shorter than we wrote it: the file was cut behind our back
    }
    if (s.start == s.end) {
        // Empty: start the file again from nothing.
        if (ftruncate(s.fd, 0) == 0) s.start = s.end = s.freed = 0;
    } else if (s.punch && s.start - s.freed >= SPOOL_PUNCH_PIECE) {
        uint64_t len = (s.start - s.freed) & ~(SPOOL_PUNCH_PIECE - 1);
        if (fallocate(s.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(s.freed),
                      static_cast<off_t>(len)) == 0)
            s.freed += len;
        else
            s.punch = false;  // the file system cannot: the file is cut when it empties
    }
    return 0;
}
