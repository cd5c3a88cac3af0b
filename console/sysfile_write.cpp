// Scratch files written as a whole new file renamed into place.
#include "sysfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Replaces whole files by way of a temporary neighbour, and moves exact byte counts at given
// offsets of open descriptors. Both replace functions create the temporary file beside the target,
// since rename is atomic only within one filesystem, and unlink it when a later step fails. The
// two offset functions share no state with them and leave the descriptor's own file position
// alone.
bool sysfile_replace(const std::string& path, const std::function<bool(FILE*)>& write) {
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    bool ok = write(f);
    // The call stands before `ok` so that it, like fclose below, runs even when the callback
    // failed; fclose also closes fd.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

bool sysfile_replace_durable(const std::string& path, std::string_view text, unsigned mode, long gid,
                             std::string* why) {
    auto fail = [&](const std::string& step, int err) {
        if (why) *why = path + ": " + step + ": " + std::strerror(err);
        return false;
    };
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail("cannot make a new file beside it", errno);
    auto give_up = [&](const std::string& step) {
        // Saved first, because close and unlink may overwrite errno.
        const int err = errno;
        close(fd);
        unlink(temp.c_str());
        return fail(step, err);
    };
    if (fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return give_up("cannot set the mode");
    // The group is kept where the user may give it; another one is no fault.
    if (gid >= 0 && fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0) errno = 0;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A zero return sets no errno, so the message gets a cause here.
            if (n == 0) errno = EIO;
            return give_up("cannot write");
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (fsync(fd) != 0) return give_up("cannot flush to the disk");
    if (close(fd) != 0) {
        // give_up would close fd a second time, so this path cleans up by itself.
        const int err = errno;
        unlink(temp.c_str());
        return fail("cannot write", err);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        return fail("cannot replace it", err);
    }
    // The rename lives in the directory: flushed too, or a crash may bring
    // the old file back.
    const size_t slash = path.rfind('/');
    // "a/b" gives "a", "/b" gives "/", "b" gives ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool sysfile_write_at(int fd, const void* bytes, size_t n, long long at) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
        // With n 0 the loop is skipped and the result is true.
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

bool sysfile_read_at(int fd, void* bytes, size_t n, long long at) {
    char* p = static_cast<char*>(bytes);
    while (n > 0) {
        const ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
        // Zero means the file's end; bytes read before it stay in the buffer.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}
