// The driver's event loop: one poll() over the listening socket, the
// signals, every client and every line, sleeping until the next deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon.h"
#include "driver.h"
#include "drv_errors.h"

namespace {

constexpr int SHUTDOWN_GRACE_MS = 2000;

void reap_children(Daemon& dm) {
    for (;;) {
        pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid <= 0) return;
        for (auto& l : dm.lines)
            if (l.pid == pid) pty_exited(l);
        for (size_t i = 0; i < dm.dying.size(); ++i)
            if (dm.dying[i].pid == pid) {
                dm.dying.erase(dm.dying.begin() + static_cast<long>(i));
                break;
            }
    }
}

// Deadlines: connects that take too long, hung-up programs that linger,
// ended programs whose terminal never reported the end.
int64_t run_timers(Daemon& dm) {
    int64_t now = now_ms();
    int64_t next = -1;
    auto consider = [&](int64_t t) {
        if (t > 0 && (next < 0 || t < next)) next = t;
    };
    for (auto& l : dm.lines) {
        if (l.connecting) {
            if (now >= l.connect_deadline) {
                int16_t err = net_progress(l, true);
                line_counter_add(dm, l, CTR_ERRORS, 1);
                client_reply_late(dm, l.connect_client, -1, err);
            } else {
                consider(l.connect_deadline);
            }
        }
        if (l.child_exited && !l.failed) {
            if (now >= l.exit_deadline) {
                if (!l.stalled) line_read(dm, l);
            } else {
                consider(l.exit_deadline);
            }
        }
    }
    for (auto& d : dm.dying) {
        if (d.kill_at == 0) continue;
        if (now >= d.kill_at) {
            kill(-d.pgid, SIGKILL);
            kill(d.pid, SIGKILL);
            d.kill_at = 0;
        } else {
            consider(d.kill_at);
        }
    }
    return next;
}

void finish_connect(Daemon& dm, Line& l) {
    int16_t r = net_progress(l, false);
    if (r < 0) return;
    if (r == 0) {
        __atomic_store_n(&dm.rec->entry(l.index)->state, LINE_CONNECTED, __ATOMIC_RELEASE);
        client_reply_late(dm, l.connect_client, 0, 0);
        line_flush(dm, l);
    } else {
        line_counter_add(dm, l, CTR_ERRORS, 1);
        client_reply_late(dm, l.connect_client, -1, r);
    }
}

// Hangs up every line and waits (a little) for the programs to go.
void shut_down(Daemon& dm, int sig_fd) {
    for (auto& l : dm.lines)
        if (dm.rec->entry(l.index)->state != LINE_FREE || l.connecting) line_disconnect(dm, l);
    for (auto& [id, c] : dm.clients) {
        client_flush(c);
        close(c.fd);
    }
    dm.clients.clear();
    int64_t end = now_ms() + SHUTDOWN_GRACE_MS;
    while (!dm.dying.empty() && now_ms() < end) {
        pollfd p{sig_fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(end - now_ms()) + 1);
        signalfd_siginfo si;
        while (read(sig_fd, &si, sizeof si) > 0) {}
        reap_children(dm);
    }
    for (auto& d : dm.dying) {
        kill(-d.pgid, SIGKILL);
        kill(d.pid, SIGKILL);
        waitpid(d.pid, nullptr, 0);
    }
    dm.dying.clear();
}

}  // namespace

int lined_serve(int listen_fd, Record& rec, const DriverConf& conf, int vector, const std::string& record_path,
                const std::string& socket_path) {
    Daemon dm;
    dm.rec = &rec;
    dm.vector = vector;
    dm.lines.resize(conf.lines.size());
    for (size_t i = 0; i < dm.lines.size(); ++i) dm.lines[i].index = static_cast<int>(i);

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    int sig_fd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);

    bool running = sig_fd >= 0;
    std::vector<pollfd> fds;
    std::vector<uint64_t> client_ids;
    std::vector<int> line_ids;
    while (running) {
        int64_t next = run_timers(dm);
        for (auto& [id, c] : dm.clients)
            if (c.dead) client_ids.push_back(id);
        for (uint64_t id : client_ids) client_close(dm, id);
        client_ids.clear();
        // Clients whose deferred reply went out may have requests waiting.
        for (auto& [id, c] : dm.clients)
            if (!c.waiting && c.in.size() >= sizeof(DrvRequest)) client_ids.push_back(id);
        for (uint64_t id : client_ids) client_serve(dm, id);
        client_ids.clear();
        publish_reads(dm);

        fds.clear();
        line_ids.clear();
        fds.push_back({listen_fd, POLLIN, 0});
        fds.push_back({sig_fd, POLLIN, 0});
        for (auto& [id, c] : dm.clients) {
            short ev = c.out.size() < CLIENT_OUT_LIMIT && c.in.size() < CLIENT_IN_LIMIT ? POLLIN : 0;
            if (!c.out.empty()) ev |= POLLOUT;
            fds.push_back({c.fd, ev, 0});
            client_ids.push_back(id);
        }
        for (auto& l : dm.lines) {
            short ev = 0;
            if (line_wants_read(l)) ev |= POLLIN;
            if (l.fd >= 0 && (l.connecting || (!l.out.empty() && !l.write_failed))) ev |= POLLOUT;
            if (l.lookup_fd >= 0) {
                fds.push_back({l.lookup_fd, POLLIN, 0});
                line_ids.push_back(l.index);
                continue;
            }
            if (ev == 0) continue;  // not polled at all: a hung-up fd would wake us for nothing
            fds.push_back({l.fd, ev, 0});
            line_ids.push_back(l.index);
        }
        int timeout = -1;
        if (next >= 0) {
            int64_t wait = next - now_ms();
            timeout = wait < 0 ? 0 : wait > 60000 ? 60000 : static_cast<int>(wait);
        }
        int r = poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) {
            client_ids.clear();
            continue;
        }
        if (fds[1].revents) {
            signalfd_siginfo si;
            while (read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) running = false;
            }
            reap_children(dm);
        }
        size_t k = 2;
        for (uint64_t id : client_ids) {
            short rev = fds[k++].revents;
            auto it = dm.clients.find(id);
            if (it == dm.clients.end() || it->second.dead || rev == 0) continue;
            if (rev & POLLOUT) {
                if (!client_flush(it->second)) {
                    client_close(dm, id);
                    continue;
                }
            }
            if (rev & (POLLIN | POLLHUP | POLLERR)) client_input(dm, id);
        }
        client_ids.clear();
        for (int index : line_ids) {
            short rev = fds[k++].revents;
            if (rev == 0) continue;
            Line& l = dm.lines[index];
            if (l.connecting) {
                finish_connect(dm, l);
                continue;
            }
            if (!l.out.empty() && (rev & (POLLOUT | POLLERR | POLLHUP))) line_flush(dm, l);
            if (rev & (POLLIN | POLLHUP | POLLERR)) {
                if (line_wants_read(l)) line_read(dm, l);
            }
        }
        if (fds[0].revents & POLLIN) client_accept(dm, listen_fd);
    }
    close(listen_fd);
    unlink(socket_path.c_str());
    unlink(record_path.c_str());
    shut_down(dm, sig_fd);
    if (sig_fd >= 0) close(sig_fd);
    return 0;
}
