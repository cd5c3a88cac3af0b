// A line that damages bytes, for the transfer benchmark: runs a command with
// its standard input and output on a socket and relays between it and this
// program's own (a pty line, put in raw mode), dropping, repeating and
// flipping bits of bytes (one, or two a few bytes apart) at RATE per byte
// and kind in each direction (tests/support/fault_line.h, the tests' line),
// from a fixed SEED, once the command's first NUL (the end of its
// local-command request) has passed.
//   fault_relay RATE SEED COMMAND [ARG...]
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "../tests/support/fault_line.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const double rate = atof(argv[1]);
    const unsigned seed = static_cast<unsigned>(atoi(argv[2]));
    FaultRelayLines lines(FaultRates::each(rate), seed);
    termios saved {};
    const bool tty = tcgetattr(0, &saved) == 0;
    if (tty) {
        termios t = saved;
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 2;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        close(sv[0]);
        close(sv[1]);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    close(sv[1]);
    const int from[2] = {sv[0], 0}, to[2] = {1, sv[0]};
    std::string out;
    for (bool open = true; open;) {
        pollfd p[2] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[65536];
            const ssize_t n = read(from[i], buf, sizeof buf);
            if (n <= 0) {
                open = false;
                break;
            }
            lines.pass(i, buf, static_cast<size_t>(n), out);
            for (size_t done = 0; done < out.size();) {
                const ssize_t w = write(to[i], out.data() + done, out.size() - done);
                if (w <= 0) {
                    open = false;
                    break;
                }
                done += static_cast<size_t>(w);
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (tty) tcsetattr(0, TCSANOW, &saved);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}
