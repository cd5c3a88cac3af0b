// The idle wait on a real pseudo-terminal: it pumps what the terminal sent
// before it returns, sleeps while nothing new comes, wakes for the Esc
// time-out and for a hang-up. Each case runs in a child process whose
// controlling terminal is a fresh pty.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "console_internal.h"
#include "events.h"
#include "terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Runs body in a child on a pty; `typed` is written to the terminal after
// `delay_ms`. Returns what the body reported ("" when all was well).
std::string on_pty(const std::function<std::string()>& body, const std::string& typed = "", int delay_ms = 100) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return "no pty";
    int report[2];
    if (pipe(report) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        close(report[0]);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        close(slave);
        // A wait that never ends is a failure, not a stuck test.
        alarm(20);
        setenv("TERM", "xterm-256color", 1);
        setenv("LANG", "C.UTF-8", 1);
        unsetenv("VELOR_SCREEN");
        std::string r = con_open_terminal() ? body() : "open failed";
        ssize_t w = write(report[1], r.data(), r.size());
        (void)w;
        con_close_terminal();
        _exit(0);
    }
    close(slave);
    close(report[1]);
    // Read the terminal's output so that the child never blocks on it.
    bool done = false;
    std::thread drain([&] {
        char buf[4096];
        auto start = Clock::now();
        bool sent = typed.empty();
        while (!done) {
            if (!sent && ms_since(start) >= delay_ms) {
                ssize_t w = write(master, typed.data(), typed.size());
                (void)w;
                sent = true;
            }
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0 && read(master, buf, sizeof buf) <= 0) break;
        }
    });
    std::string result;
    char buf[256];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    done = true;
    drain.join();
    close(master);
    if (!WIFEXITED(status)) result += " (child died)";
    return result;
}

}  // namespace

TEST(TerminalIdleWait, PumpsTheTerminalBeforeReturningThenSleeps) {
    std::string r = on_pty(
        []() -> std::string {
            int p[2];
            if (pipe(p) != 0) return std::string("pipe");
            std::vector<pollfd> fds{{p[0], POLLIN, 0}};
            // No time-out: only the key can end the wait.
            int n = con_idle_wait(fds, -1);
            if (n != 0) return std::string("caller fd reported ready");
            if (!con_input_pending()) return std::string("key not queued by the wait");
            // The key stays queued; the next wait must sleep its time.
            auto t1 = Clock::now();
            con_idle_wait(fds, 300);
            long slept = ms_since(t1);
            if (slept < 250) return "woke again on the queued key after " + std::to_string(slept) + " ms";
            InputEvent ev;
            con_poll_event(ev);
            if (ev.type != EV_KEY || ev.code != 'a') return std::string("wrong key");
            return std::string();
        },
        "a");
    EXPECT_EQ(r, "");
}

TEST(TerminalIdleWait, WakesAtTheEscTimeOut) {
    std::string r = on_pty(
        []() -> std::string {
            std::vector<pollfd> none;
            // No time-outs of the caller's: what ends the second wait is the
            // Esc's own.
            con_idle_wait(none, -1);
            // The ESC came; a second wait returns once its time-out passed.
            InputEvent ev;
            con_poll_event(ev);
            if (ev.type == EV_NONE) {
                con_idle_wait(none, -1);
                con_poll_event(ev);
            }
            if (ev.type != EV_KEY || ev.code != 0x1B) return std::string("no Esc");
            return std::string();
        },
        "\x1b");
    EXPECT_EQ(r, "");
}

TEST(TerminalIdleWait, CallerDescriptorsAndHangUp) {
    std::string r = on_pty([]() -> std::string {
        int p[2];
        if (pipe(p) != 0) return std::string("pipe");
        ssize_t w = write(p[1], "x", 1);
        (void)w;
        std::vector<pollfd> fds{{p[0], POLLIN, 0}, {p[1], 0, 0}};
        if (con_idle_wait(fds, 3000) != 1 || !(fds[0].revents & POLLIN) || fds[1].revents)
            return std::string("ready descriptor not reported");
        raise(SIGTERM);
        if (con_hangup_signal != SIGTERM) return std::string("SIGTERM not noted");
        // Waits without a time-out return at once: a wait would never end.
        std::vector<pollfd> none;
        con_idle_wait(none, -1);
        con_idle_wait(none, -1);
        return std::string();
    });
    EXPECT_EQ(r, "");
}

TEST(TerminalIdleWait, HeadlessReturnsAtOnce) {
    con_open_headless();
    std::vector<pollfd> none;
    // Neither waits: a wait for ever, or for an hour, would end the test by
    // its time-out.
    EXPECT_EQ(con_idle_wait(none, -1), 0);
    EXPECT_EQ(con_idle_wait(none, 3600 * 1000), 0);
    EXPECT_TRUE(con_is_headless());
    EXPECT_EQ(con_screen_cells(), con_screen_memory()->cells);
}
