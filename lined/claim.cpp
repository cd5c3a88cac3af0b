// Taking an interrupt number: its socket is the claim. A number whose
// socket answers is taken; files left by a driver that is gone are stale.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver.h"
#include "lined.h"

namespace {

// The path must fit together with its NUL, so a path exactly as long as sun_path is refused rather
// than cut short.
bool socket_address(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

bool lined_vector_answers(int v) {
    sockaddr_un addr;
    if (!socket_address(drv_socket_path(v), addr)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A socket file whose listener has gone refuses the connection, which tells a stale file from
    // a live driver. Nothing is sent; the connection is closed at once.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Gives a bound, non-blocking socket that the caller owns and must still put into listening, or
// -1. With -1, *taken tells a number in use from a real failure.
int lined_claim_socket(int v, bool* taken, std::string& err) {
    *taken = false;
    std::string path = drv_socket_path(v);
    sockaddr_un addr;
    if (path.empty()) {
        err = "no usable rendezvous directory (VELOR_RUN)";
        return -1;
    }
    if (!socket_address(path, addr)) {
        err = path + ": path too long for a socket";
        return -1;
    }
    if (lined_vector_answers(v)) {
        *taken = true;
        return -1;
    }
    struct stat st {};
    // lstat judges a symbolic link itself, not its target, so a link is refused below and not
    // removed.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            err = path + ": exists and is not a socket";
            return -1;
        }
        // bind fails on any existing path, even a stale one.
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        err = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // bind creates the file under the umask, so others are shut out from the first moment; the
    // mask is process-wide and goes straight back.
    mode_t old = umask(077);
    int r = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (r != 0) {
        // Another driver took the number between our look and our bind.
        *taken = errno == EADDRINUSE;
        err = path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    chmod(path.c_str(), 0600);
    return fd;
}
