// con_wait_key on a real pseudo-terminal: the terminal's own mouse reports
// and keys end the wait by its rules, and the wait sleeps instead of
// polling in a loop, also while a button is held.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "console/events.h"
#include "console/screen.h"
#include "console/terminal.h"

namespace {

using namespace std::chrono_literals;

// The program under test, in a child on the pty's slave side. Tells the
// parent "R" when the left button is down, then "D<cpu ms>" when
// con_wait_key returns.
[[noreturn]] void child_main(int report) {
    setenv("TERM", "xterm-256color", 1);
    if (!con_open_terminal()) _exit(3);
    con_video_setup(0x07, 0x07);
    InputEvent ev;
    for (;;) {
        con_poll_event(ev);
        if (ev.type == EV_MOUSE && ev.code == MOUSE_LEFT_PRESS) break;
        con_wait_input();
    }
    (void)!write(report, "R", 1);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    con_wait_key();
    getrusage(RUSAGE_SELF, &after);
    auto ms = [](const rusage& u) {
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
    };
    std::string msg = "D" + std::to_string(ms(after) - ms(before));
    (void)!write(report, msg.data(), msg.size());
    con_close_terminal();
    _exit(0);
}

struct PtyChild {
    int master = -1;
    int report = -1;
    pid_t pid = -1;
    std::thread drain;  // keeps the child's frames from filling the pty
    std::atomic<bool> stop{false};

    bool start() {
        int p[2];
        if (pipe(p) != 0) return false;
        winsize ws{25, 80, 0, 0};
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid < 0) return false;
        if (pid == 0) {
            close(p[0]);
            child_main(p[1]);
        }
        close(p[1]);
        report = p[0];
        drain = std::thread([this] {
            char buf[4096];
            while (!stop) {
                pollfd pf{master, POLLIN, 0};
                if (poll(&pf, 1, 50) > 0 && read(master, buf, sizeof buf) <= 0) break;
            }
        });
        return true;
    }
    void type(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // What the child reported within `ms`, "" for nothing.
    std::string reported(int ms) {
        pollfd pf{report, POLLIN, 0};
        if (poll(&pf, 1, ms) <= 0) return "";
        char buf[64];
        ssize_t n = read(report, buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    ~PtyChild() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        stop = true;
        if (drain.joinable()) drain.join();
        if (master >= 0) close(master);
        if (report >= 0) close(report);
    }
};

// SGR mouse reports as a terminal sends them (1-based cells).
const std::string LEFT_DOWN = "\x1b[<0;6;4M";
const std::string LEFT_UP = "\x1b[<0;6;4m";

// The child may still be setting up the terminal: repeats the left press
// until it has seen one; gives what it reported.
std::string press_until_seen(PtyChild& c) {
    std::string got;
    for (int i = 0; i < 50 && got.empty(); ++i) {
        c.type(LEFT_DOWN);
        got = c.reported(100);
    }
    return got;
}

}  // namespace

TEST(ConsoleWaitPty, HeldButtonThenKeyEndsTheWaitWithoutSpinning) {
    PtyChild c;
    ASSERT_TRUE(c.start());
    ASSERT_EQ(press_until_seen(c), "R");
    std::string got;

    // A key while the button is held does not end the wait, nor does the
    // release alone: everything pending before the wait is discarded.
    c.type("a");
    EXPECT_EQ(c.reported(400), "");
    c.type(LEFT_UP);
    EXPECT_EQ(c.reported(400), "");
    c.type("b");
    got = c.reported(5000);
    ASSERT_EQ(got.substr(0, 1), "D") << got;
    // Over a second of waiting; a polling loop would have used most of it.
    EXPECT_LT(std::stol(got.substr(1)), 300) << "CPU milliseconds used while waiting";
}

TEST(ConsoleWaitPty, ClickAfterTheReleaseEndsTheWait) {
    PtyChild c;
    ASSERT_TRUE(c.start());
    ASSERT_EQ(press_until_seen(c), "R");
    std::string got;
    c.type(LEFT_UP);
    EXPECT_EQ(c.reported(300), "");
    c.type("\x1b[<2;6;4M\x1b[<2;6;4m");  // a right click does not end it
    EXPECT_EQ(c.reported(300), "");
    c.type(LEFT_DOWN + LEFT_UP);
    got = c.reported(5000);
    EXPECT_EQ(got.substr(0, 1), "D") << got;
}
