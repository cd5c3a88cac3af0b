// The driver's event loop: one epoll set over the listening socket, the
// signals, the clients and the lines that wait for something, sleeping
// until the next deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon.h"
#include "driver.h"
#include "drv_errors.h"
#include "lined_log.h"

namespace {

// Runs the driver from its set-up to its last clean-up. Each round of the loop runs the timers,
// drops dead clients, serves requests already buffered, renews the epoll watches and then sleeps
// until an event or the nearest deadline. Events are handled with signals first, then clients and
// lines, and new connections last. The functions share one Daemon, and line_dirty marks a line
// whose state may have changed. When the loop ends, the lines are hung up and their programs get
// this many milliseconds to exit before SIGKILL.
constexpr int SHUTDOWN_GRACE_MS = 2000;

void reap_children(Daemon& dm) {
    for (;;) {
        pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid <= 0) return;
        for (auto& l : dm.lines)
            if (l.pid == pid) {
                pty_exited(l);
                // Its last output is read to the end by the driver.
                lend_read_stop(dm, l);
                line_dirty(dm, l);
            }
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
    // Only the lines with a deadline; a copy, as handling one changes the set.
    std::vector<int> timed(dm.timed.begin(), dm.timed.end());
    for (int index : timed) {
        Line& l = dm.lines[index];
        if (l.connecting && now >= l.connect_deadline) {
            int16_t err = net_progress(l, true);
            line_counter_add(dm, l, CTR_ERRORS, 1);
            line_log_connect(dm, l, err);
            client_reply_late(dm, l.connect_client, -1, err, l.why);
            line_dirty(dm, l);
        }
        if (l.child_exited && !l.failed && now >= l.exit_deadline) {
            if (!l.stalled) line_read(dm, l);
            line_dirty(dm, l);
        }
        if (l.spool_retry && now >= l.spool_retry) line_spool_retry(dm, l);
        if (l.modem_stage && now >= l.connect_deadline) modem_timeout(dm, l);
        serial_timers(dm, l, now);
        if (l.fed_at && now >= l.fed_at) {
            l.fed_at = 0;
            lend_fed(dm, l);
        }
        marks_timer(dm, l, now);
    }
    consider(serial_hangups_run(dm, now));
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
    // An event may be left over from a socket this connect already gave up:
    // only the socket itself says it is done.
    pollfd p{l.fd, POLLOUT, 0};
    if (l.lookup_fd < 0 && poll(&p, 1, 0) <= 0) return;
    int16_t r = net_progress(l, false);
    if (r < 0) return;
    line_log_connect(dm, l, r);
    if (r == 0) {
        __atomic_store_n(&dm.rec->entry(l.index)->state, LINE_CONNECTED, __ATOMIC_RELEASE);
        client_reply_late(dm, l.connect_client, 0, 0);
        line_flush(dm, l);
    } else {
        line_counter_add(dm, l, CTR_ERRORS, 1);
        client_reply_late(dm, l.connect_client, -1, r, l.why);
    }
}

// Hangs up every line and waits (a little) for the programs to go.
void shut_down(Daemon& dm, int sig_fd) {
    for (auto& l : dm.lines)
        if (dm.rec->entry(l.index)->state != LINE_FREE || l.connecting || l.modem_stage) line_disconnect(dm, l);
    // The modems go on hook before the driver ends (their +++ and ATH take
    // a few seconds at most).
    for (int64_t next; (next = serial_hangups_run(dm, now_ms())) >= 0;) {
        int64_t wait = next - now_ms();
        // With no descriptors poll is a plain sleep until the next step is due; an overdue step
        // runs at once.
        if (wait > 0) poll(nullptr, 0, static_cast<int>(wait));
    }
    for (auto& [id, c] : dm.clients) {
        // A last attempt to send replies still queued, as closing the descriptor ends the client's
        // connection.
        client_flush(c);
        close(c.fd);
    }
    dm.clients.clear();
    int64_t end = now_ms() + SHUTDOWN_GRACE_MS;
    while (!dm.dying.empty() && now_ms() < end) {
        pollfd p{sig_fd, POLLIN, 0};
        // Waiting on the signal descriptor lets a child's exit end the sleep early. The signals
        // are then drained, or the next poll would return at once for the old ones.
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
    // Must come before spool_dir_close: spool_remove unlinks a file only while the directory is
    // open, and otherwise its name would stay behind.
    for (auto& l : dm.lines) spool_remove(dm.spool_dir, l.spool);
    spool_dir_close(dm.spool_dir);
}

}  // namespace

int lined_serve(int listen_fd, Record& rec, const DriverConf& conf, const std::string& conf_path, int vector,
                const std::string& record_path, const std::string& socket_path) {
    Daemon dm;
    dm.rec = &rec;
    dm.vector = vector;
    dm.conf_path = conf_path;
    dm.conf_stamp = conf.stamp;
    dm.room = record_room(conf.lines.size());
    dm.lines.resize(conf.lines.size());
    for (size_t i = 0; i < dm.lines.size(); ++i) dm.lines[i].index = static_cast<int>(i);

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    int sig_fd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    // A file-size limit fails a log's or a spool's write (reported), it
    // does not end the driver and every line with it.
    signal(SIGXFSZ, SIG_IGN);

    // With no syslog, the driver's messages (a re-read table's errors
    // among them) stay in the run directory beside its record.
    if (!lined_log_has_syslog()) lined_log_to_file(record_path + ".log");
    spool_sweep(dm.spool_dir);
    serial_sweep_locks(dm);
    dm.ep = epoll_create1(EPOLL_CLOEXEC);
    dm.watch.resize(dm.lines.size());
    bool running = sig_fd >= 0 && dm.ep >= 0;
    if (running) {
        watch_add(dm, listen_fd, EPOLLIN, TAG_LISTEN);
        watch_add(dm, sig_fd, EPOLLIN, TAG_SIGNAL);
    }
    std::vector<uint64_t> client_ids;
    std::vector<epoll_event> events(64);
    while (running) {
        int64_t next = run_timers(dm);
        for (auto& [id, c] : dm.clients)
            if (c.dead) client_ids.push_back(id);
        for (uint64_t id : client_ids) client_close(dm, id);
        client_ids.clear();
        // Clients whose deferred reply went out may have requests waiting.
        for (auto& [id, c] : dm.clients)
            if (!c.waiting && client_unserved(c) >= sizeof(DrvRequest)) client_ids.push_back(id);
        for (uint64_t id : client_ids) client_serve(dm, id);
        client_ids.clear();
        publish_reads(dm);
        for (auto& [id, c] : dm.clients) watch_client(dm, id, c);
        watch_lines(dm);
        // The lines' deadlines, those just set among them.
        int64_t now = now_ms();
        for (int index : dm.timed) {
            int64_t t = line_deadline(dm.lines[index], now);
            if (t > 0 && (next < 0 || t < next)) next = t;
        }

        int timeout = -1;
        if (next >= 0) {
            int64_t wait = next - now_ms();
            timeout = wait < 0 ? 0 : wait > 60000 ? 60000 : static_cast<int>(wait);
        }
        int r = epoll_wait(dm.ep, events.data(), static_cast<int>(events.size()), timeout);
        if (r < 0 && errno != EINTR) {
            lined_log(LOG_ERR, "epoll_wait: %s; the driver ends", std::strerror(errno));
            break;
        }
        if (r <= 0) continue;
        // Children first: a line whose program ended is read to its end below.
        for (int i = 0; i < r; ++i) {
            if ((events[i].data.u64 & TAG_KIND) != TAG_SIGNAL) continue;
            signalfd_siginfo si;
            bool reload = false;
            while (read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) running = false;
                if (si.ssi_signo == SIGHUP) reload = true;
            }
            reap_children(dm);
            std::string said;
            if (reload && running) lined_reload(dm, said);
        }
        bool accept_now = false;
        for (int i = 0; i < r; ++i) {
            uint64_t tag = events[i].data.u64;
            uint32_t rev = events[i].events;
            if ((tag & TAG_KIND) == TAG_LISTEN) accept_now = true;
            if ((tag & TAG_KIND) == TAG_CLIENT) {
                uint64_t id = tag & ~TAG_KIND;
                auto it = dm.clients.find(id);
                if (it == dm.clients.end() || it->second.dead) continue;
                if (rev & EPOLLOUT) {
                    if (!client_flush(it->second)) {
                        client_close(dm, id);
                        continue;
                    }
                }
                if (rev & (EPOLLIN | EPOLLHUP | EPOLLERR)) client_input(dm, id);
            }
            if ((tag & TAG_KIND) == TAG_LINE) {
                uint64_t index = tag & ~TAG_KIND;
                if (index >= dm.lines.size()) continue;
                Line& l = dm.lines[index];
                line_dirty(dm, l);
                if (l.connecting) {
                    finish_connect(dm, l);
                    continue;
                }
                if (l.modem_stage) {
                    if (!l.out.empty() && (rev & EPOLLOUT)) line_flush(dm, l);
                    if (l.modem_stage && (rev & (EPOLLIN | EPOLLHUP | EPOLLERR))) modem_input(dm, l);
                    continue;
                }
                if (!l.out.empty() && (rev & (EPOLLOUT | EPOLLERR | EPOLLHUP))) line_flush(dm, l);
                if (rev & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                    if (line_wants_read(l)) line_read(dm, l);
                }
            }
        }
        if (accept_now) client_accept(dm, listen_fd);
    }
    close(listen_fd);
    unlink(socket_path.c_str());
    unlink(record_path.c_str());
    shut_down(dm, sig_fd);
    if (sig_fd >= 0) close(sig_fd);
    if (dm.ep >= 0) close(dm.ep);
    lined_log(LOG_NOTICE, "stopped at 0x%02x", vector);
    return 0;
}
