// condemo: the console on a real terminal, for tests that look at it through
// tmux. Draws a known pattern, then shows every event it gets:
//   rows 12-21  the last events, newest at the bottom: "N key XXXX" or
//               "N mouse C R,C" (mouse code, row and column; the held
//               reports are not shown)
//   row 22      the newest event again, after "last:"
// SIGTERM or SIGHUP ends it with 128 + the signal (with CONDEMO_STAY set it
// shows "staying after signal N" and stays until a second one comes).
// Keys: Ctrl-Q leaves; Ctrl-R runs $CONDEMO_RUN (sh -c) with the terminal
// handed over; Ctrl-G rings the bell.
// "condemo --child" draws a window over the screen it inherits (VELOR_SCREEN)
// and leaves on any key.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "events.h"
#include "screen.h"
#include "terminal.h"

extern char** environ;

namespace {

void text_at(int row, int col, uint8_t attr, const std::string& s) {
    for (size_t i = 0; i < s.size() && col + static_cast<int>(i) < CON_COLS; ++i) {
        uint8_t* c = con_cell(row, col + static_cast<int>(i));
        c[0] = static_cast<uint8_t>(s[i]);
        c[1] = attr;
    }
}

void draw_pattern() {
    con_set_attr(0x07);
    con_clear_rect(0, 0, CON_ROWS, CON_COLS);
    text_at(0, 0, 0x07, "condemo glyphs:");
    for (int i = 0; i < 32; ++i) {
        uint8_t* c = con_cell(1, i);
        c[0] = static_cast<uint8_t>(i);
        c[1] = 0x07;
    }
    con_cell(1, 32)[0] = 0x7F;
    for (int i = 0; i < 128; ++i) {
        uint8_t* c = con_cell(2 + i / 64, i % 64);
        c[0] = static_cast<uint8_t>(0x80 + i);
        c[1] = 0x07;
    }
    // All sixteen foreground colours on black, then the eight backgrounds.
    text_at(4, 0, 0x07, "fg:");
    for (int i = 0; i < 16; ++i) text_at(4, 4 + i, static_cast<uint8_t>(i == 0 ? 0x70 : i), std::string(1, "0123456789ABCDEF"[i]));
    text_at(5, 0, 0x07, "bg:");
    for (int i = 0; i < 8; ++i) text_at(5, 4 + i, static_cast<uint8_t>((i << 4) | 0x0F), std::string(1, static_cast<char>('0' + i)));
    text_at(6, 0, 0x70, "REVERSE");
    text_at(6, 8, 0x87, "BLINK");
    text_at(6, 14, 0x01, "UNDER");
    con_set_attr(0x1F);
    con_draw_box(7, 40, 4, 20);
    text_at(8, 42, 0x1F, "box");
    con_set_attr(0x07);
    text_at(24, 0, 0x70, " condemo  Ctrl-Q leaves ");
    con_set_cursor(11, 0);
    con_set_cursor_shape(1);
}

std::deque<std::string> log_lines;
int event_count = 0;

void show_event(const std::string& what) {
    std::string line = std::to_string(++event_count) + " " + what;
    log_lines.push_back(line);
    if (log_lines.size() > 10) log_lines.pop_front();
    con_set_attr(0x07);
    con_clear_rect(12, 0, 11, CON_COLS);
    for (size_t i = 0; i < log_lines.size(); ++i) text_at(12 + static_cast<int>(i), 0, 0x07, log_lines[i]);
    text_at(22, 0, 0x0E, "last: " + line);
}

int run_handed_over(const char* command) {
    int fd = con_screen_fd();
    int flags = fd >= 0 ? fcntl(fd, F_GETFD) : 0;
    if (fd >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    std::string env = "VELOR_SCREEN=" + std::to_string(fd);
    if (fd >= 0) putenv(env.data());
    con_present();
    con_release_terminal();
    const char* argv[] = {"sh", "-c", command, nullptr};
    pid_t pid = 0;
    int status = 0;
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    if (rc == 0) waitpid(pid, &status, 0);
    if (fd >= 0) {
        unsetenv("VELOR_SCREEN");
        fcntl(fd, F_SETFD, flags);
    }
    con_reclaim_terminal();
    return rc == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int child_main() {
    if (!con_open_terminal()) return 1;
    con_video_setup(0x07, 0x07);
    con_set_attr(0x4F);
    con_clear_rect(4, 50, 3, 20);
    con_draw_box(4, 50, 3, 20);
    text_at(5, 52, 0x4F, "child window");
    InputEvent ev;
    for (;;) {
        con_poll_event(ev);
        if (ev.type == EV_KEY || con_hangup_signal) break;
        if (ev.type == EV_NONE) {
            std::vector<pollfd> none;
            con_idle_wait(none, -1);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child") return child_main();
    if (!con_open_terminal()) {
        fprintf(stderr, "condemo: not a terminal\n");
        return 1;
    }
    con_video_setup(0x07, 0x07);
    draw_pattern();
    InputEvent ev;
    while (!con_hangup_signal) {
        con_poll_event(ev);
        if (ev.type == EV_NONE) {
            std::vector<pollfd> none;
            con_idle_wait(none, -1);
            continue;
        }
        char buf[64];
        if (ev.type == EV_KEY) {
            snprintf(buf, sizeof buf, "key %04X", ev.code);
            show_event(buf);
            if (ev.code == 0x11) return 0;
            if (ev.code == 0x07) con_beep();
            if (ev.code == 0x12) {
                const char* cmd = getenv("CONDEMO_RUN");
                int st = run_handed_over(cmd ? cmd : "true");
                show_event("ran " + std::to_string(st));
            }
        } else if (ev.type == EV_MOUSE && (ev.code == MOUSE_LEFT_HELD || ev.code == MOUSE_RIGHT_HELD)) {
            // Reported at every poll while the button stays down: wait for news.
            std::vector<pollfd> none;
            con_idle_wait(none, -1);
        } else if (ev.type == EV_MOUSE) {
            snprintf(buf, sizeof buf, "mouse %d %d,%d", ev.code, con_input.last_mouse_row, con_input.last_mouse_col);
            show_event(buf);
        }
    }
    // A program that does not leave on the first request (CONDEMO_STAY):
    // the second one must still put the terminal back.
    // It says so, so that a test knows the first one was taken.
    if (getenv("CONDEMO_STAY")) {
        show_event("staying after signal " + std::to_string(con_hangup_signal));
        con_present();
        for (;;) pause();
    }
    return 128 + con_hangup_signal;
}
