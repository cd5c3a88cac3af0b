// hold_relay HOLDFILE COMMAND [ARG...]: runs COMMAND on a pseudo-terminal
// of its own and passes bytes both ways between it and this program's
// terminal (a line's pty), unchanged. Once HOLDFILE exists, holding a
// number N (none: 0), N more bytes are passed from this program's terminal
// and then nothing is read from it until the file is removed: the host
// side of a transfer stops hearing the PC at a point set by bytes, not by
// time, so a transfer can be held still while a key is sent.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool write_all(int fd, const char* p, ssize_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, static_cast<size_t>(n));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= w;
    }
    return true;
}

// The bytes the hold file lets pass, or -1 when there is none.
long long hold_allowance(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? atoll(text) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: hold_relay HOLDFILE COMMAND [ARG...]\n");
        return 2;
    }
    const char* hold = argv[1];
    winsize ws{};
    const bool have_size = ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, have_size ? &ws : nullptr);
    if (child < 0) {
        perror("hold_relay: forkpty");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    // The bytes pass as they are: the inner terminal does the line's work.
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    signal(SIGPIPE, SIG_IGN);
    char buf[65536];
    long long passed = 0;  // from this program's terminal since the hold file came
    for (;;) {
        const long long allowed = hold_allowance(hold);
        if (allowed < 0) passed = 0;
        const long long room = allowed < 0 ? static_cast<long long>(sizeof buf) : allowed - passed;
        const bool held = room <= 0;
        pollfd p[2] = {{master, POLLIN, 0}, {STDIN_FILENO, static_cast<short>(held ? 0 : POLLIN), 0}};
        const int r = poll(p, 2, held ? 10 : 100);
        if (r < 0 && errno != EINTR) break;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0 && errno != EINTR && errno != EAGAIN) break;
            if (n > 0 && !write_all(STDOUT_FILENO, buf, n)) break;
        }
        if (!held && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const size_t want = room < static_cast<long long>(sizeof buf) ? static_cast<size_t>(room) : sizeof buf;
            const ssize_t n = read(STDIN_FILENO, buf, want);
            if (n <= 0 && errno != EINTR && errno != EAGAIN) break;
            if (n > 0 && !write_all(master, buf, n)) break;
            if (n > 0 && allowed >= 0) passed += n;
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
