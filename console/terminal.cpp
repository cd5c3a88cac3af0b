// The console on a real terminal: screen memory, terminal modes, signals,
// the presenter's frames, the input pump and the idle wait.
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "console_internal.h"
#include "events.h"
#include "term_internal.h"

volatile int con_hangup_signal = 0;

namespace {

enum class Mode { none, headless, terminal };

constexpr int IN_FD = 0, OUT_FD = 1;
constexpr int PACE_MS = 16;
// A headless wait on the caller's descriptors is kept short: a script
// cannot wake it.
constexpr int HEADLESS_WAIT_MS = 50;

struct Terminal {
    Mode mode = Mode::none;
    ScreenMemory own{};
    ScreenMemory* mem = &own;
    int screen_fd = -1;
    bool child = false;        // drawing over a parent's screen (VELOR_SCREEN)
    bool released = false;
    bool any_motion = false;   // the terminal reports motion with no button (1003)
    // A read that found the terminal drained, and when (µs): a poll of the
    // input within the next millisecond does not read again unless a poll
    // of the descriptor said it is readable since (no probing read per key).
    int64_t drained_us = -1000000;
    bool readable_seen = false;
    termios found{};           // the modes found at start
    termios raw{};
    TermCaps caps;
    PresenterState st;
    KeyDecoder dec;
    std::string frame;
    std::string setup_seq, release_seq, enter_seq, leave_seq;
    int64_t last_frame_ms = -PACE_MS;
    int wake[2] = {-1, -1};
    bool exit_hook = false;
    bool inherit_tried = false;
    bool ticks_fixed = false;
    uint32_t ticks = 0;
    bool mono_set = false;
    bool mono = false;
    bool terminfo_mono = false;
    TitleCaps title_caps;
    std::string title;        // what the program asked for
    std::string title_sent;   // what the terminal was last sent
    bool title_saved = false; // the title found at start is kept by the terminal
    std::string small_notice; // the too-small notice's format; empty: built in
    // Frames for a started program: the parent's ends of the pipe, or the
    // child's descriptor to tell of its frames (-1: it draws its own).
    int frames_read = -1, frames_write = -1;
    int frames_tell = -1;
    ConGridSource grid_source = nullptr;
    bool grid_fixed = false;  // con_present_grid's grid is drawn instead
    ConGridFrame grid_frame;
    ConGridMark grid_mark;
};

Terminal& T() {
    static Terminal t;
    return t;
}

// What a signal handler needs, outside any object that a destructor could
// free: the modes to put back and the bytes that undo ours.
volatile sig_atomic_t sig_active = 0;
volatile sig_atomic_t sig_winch = 0;
termios sig_found;
char sig_restore[1024];
size_t sig_restore_len = 0;
int sig_wake_fd = -1;

void sig_put_back() {
    if (!sig_active) return;
    sig_active = 0;
    size_t at = 0;
    while (at < sig_restore_len) {
        ssize_t n = write(OUT_FD, sig_restore + at, sig_restore_len - at);
        if (n > 0) {
            at += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    tcsetattr(IN_FD, TCSANOW, &sig_found);
}

void sig_wake() {
    int saved = errno;
    if (sig_wake_fd >= 0) {
        char b = 1;
        ssize_t r = write(sig_wake_fd, &b, 1);
        (void)r;
    }
    errno = saved;
}

void on_winch(int) {
    sig_winch = 1;
    sig_wake();
}

// The first signal that asked the program to leave, kept apart from
// con_hangup_signal: a closed terminal window is seen as the end of its
// input (which sets con_hangup_signal) and as SIGHUP, often twice (from the
// terminal's program and from the kernel for the same hang-up). Only a
// request of another kind, or a second SIGTERM, means the program did not
// leave; a hang-up must still save the lines' screens.
volatile sig_atomic_t sig_leave_first = 0;

void on_hangup(int sig) {
    if (sig_leave_first && !(sig == SIGHUP && sig_leave_first == SIGHUP)) {
        // A second request: the program did not leave, so leave now.
        sig_put_back();
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    if (!sig_leave_first) sig_leave_first = sig;
    if (!con_hangup_signal) con_hangup_signal = sig;
    sig_wake();
}

void on_crash(int sig) {
    sig_put_back();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;

    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = on_hangup;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = on_crash;
    sa.sa_flags = SA_RESETHAND;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &sa, nullptr);
    // Raw mode makes Ctrl-C a key, so these come only from outside (kill,
    // timeout); they end the program as before, with the terminal put back.
    // A program that ignores or catches them keeps its own way.
    for (int s : {SIGINT, SIGQUIT}) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaction(s, &sa, nullptr);
    }
}

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string cap(const char* name) { return con_ti_str(name); }

bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = getenv(name);
        if (v == nullptr || *v == '\0') continue;
        std::string s = v;
        for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
    return false;
}

// Sends everything, whatever the terminal's pace; gives up on a dead terminal.
void write_all(const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
        ssize_t n = write(OUT_FD, data.data() + at, data.size() - at);
        if (n > 0) {
            at += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{OUT_FD, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return;
        } else {
            return;
        }
    }
}

void query_size(Terminal& t) {
    winsize ws{};
    if (ioctl(OUT_FD, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        t.st.term_rows = ws.ws_row;
        t.st.term_cols = ws.ws_col;
    } else {
        t.st.term_rows = CON_ROWS;
        t.st.term_cols = CON_COLS;
    }
}

bool map_inherited(Terminal& t) {
    const char* v = getenv("VELOR_SCREEN");
    if (v == nullptr || *v == '\0') return false;
    char* end = nullptr;
    long fd = strtol(v, &end, 10);
    if (*end != '\0' || fd < 0 || fd > 65535) return false;
    struct stat sb {};
    if (fstat(static_cast<int>(fd), &sb) != 0 || sb.st_size < static_cast<off_t>(sizeof(ScreenMemory))) return false;
    // Only a memory file: a stray number must not make us write into a file.
    if (fcntl(static_cast<int>(fd), F_GET_SEALS) < 0) return false;
    void* p = mmap(nullptr, sizeof(ScreenMemory), PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(fd), 0);
    if (p == MAP_FAILED) return false;
    t.mem = static_cast<ScreenMemory*>(p);
    t.screen_fd = static_cast<int>(fd);
    return true;
}

void map_own(Terminal& t) {
    int fd = memfd_create("velor-screen", MFD_CLOEXEC);
    if (fd < 0) return;
    if (ftruncate(fd, sizeof(ScreenMemory)) != 0) {
        close(fd);
        return;
    }
    void* p = mmap(nullptr, sizeof(ScreenMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return;
    }
    auto* m = static_cast<ScreenMemory*>(p);
    *m = t.own;   // whatever was drawn before the terminal opened
    t.mem = m;
    t.screen_fd = fd;
}

// A program started with VELOR_SCREEN draws into its parent's screen memory,
// with a terminal or without; tried once, before the memory is first used.
void inherit_memory(Terminal& t) {
    if (t.inherit_tried || t.mode == Mode::headless) return;
    t.inherit_tried = true;
    if (t.mem == &t.own) t.child = map_inherited(t);
}

void set_signal_restore(const std::string& s) {
    // Too long to hold: the modes alone are put back.
    sig_restore_len = s.size() <= sizeof sig_restore ? s.size() : 0;
    for (size_t i = 0; i < sig_restore_len; ++i) sig_restore[i] = s[i];
}

void take_terminal(Terminal& t) {
    tcsetattr(IN_FD, TCSANOW, &t.raw);
    sig_active = 1;
}

void give_back(Terminal& t, const std::string& seq) {
    sig_active = 0;
    write_all(seq);
    tcsetattr(IN_FD, TCSANOW, &t.found);
}

void exit_hook() { con_close_terminal(); }

// A program drawing over its parent's grid tells the parent of its frames
// instead of drawing them (VELOR_FRAMES: the write end of a pipe).
void frames_inherit(Terminal& t) {
    const char* v = getenv("VELOR_FRAMES");
    if (!t.child || t.frames_tell >= 0 || v == nullptr || *v == '\0') return;
    char* end = nullptr;
    const long fd = strtol(v, &end, 10);
    unsetenv("VELOR_FRAMES");
    struct stat sb {};
    if (*end != '\0' || fd < 3 || fd > 65535 || fstat(static_cast<int>(fd), &sb) != 0 || !S_ISFIFO(sb.st_mode)) return;
    const int flags = fcntl(static_cast<int>(fd), F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return;
    fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK);
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    t.frames_tell = static_cast<int>(fd);
}

// Frame bytes: a frame to draw, the bell with it, or everything again.
constexpr char FRAME_DRAW = 'f', FRAME_BELL = 'b', FRAME_REPAINT = 'r';

void frames_tell(Terminal& t, char what) {
    // A full pipe already holds a frame to draw: nothing is lost.
    ssize_t n = write(t.frames_tell, &what, 1);
    (void)n;
}

// What puts the terminal back at the end, the title included once ours is up.
std::string leave_all(const Terminal& t) {
    return t.title_saved ? t.leave_seq + t.title_caps.restore : t.leave_seq;
}

void send_title(Terminal& t) {
    // A started program draws over its parent's screen: the title is the parent's.
    if (t.mode != Mode::terminal || t.released || t.child || t.title_caps.start.empty()) return;
    if (t.title == t.title_sent) return;
    std::string seq;
    if (!t.title_saved) {
        seq += t.title_caps.save;
        t.title_saved = true;
        set_signal_restore(leave_all(t));
    }
    seq += t.title_caps.start + con_title_text(t.title, t.caps.utf8) + t.title_caps.end;
    t.title_sent = t.title;
    write_all(seq);
}

}  // namespace

bool con_open_terminal() {
    Terminal& t = T();
    if (t.mode == Mode::terminal) return true;
    if (!isatty(IN_FD) || !isatty(OUT_FD)) return false;
    // A terminal that cannot address its cursor cannot show the screen.
    if (!con_ti_setup(nullptr, OUT_FD) || cap("cup").empty()) return false;
    if (tcgetattr(IN_FD, &t.found) != 0) return false;

    inherit_memory(t);
    if (t.mem == &t.own) map_own(t);

    t.raw = t.found;
    t.raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.raw.c_oflag &= ~OPOST;
    // A started program keeps the signal keys it found (Ctrl-C stays SIGINT).
    t.raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN | (t.child ? 0 : ISIG));
    t.raw.c_cflag &= ~(CSIZE | PARENB);
    t.raw.c_cflag |= CS8;
    // Reads return at once with what is there: the pump never waits.
    t.raw.c_cc[VMIN] = 0;
    t.raw.c_cc[VTIME] = 0;

    int colors = con_ti_num("colors");
    t.terminfo_mono = colors < 8 || (cap("setaf").empty() && cap("setf").empty());
    con_caps_from_terminfo(t.caps, locale_is_utf8(), con_display_mono());
    t.dec = KeyDecoder{};
    t.dec.view = &t.st;
    con_decode_load_terminfo(t.dec);
    t.dec.utf8 = t.caps.utf8;
    con_title_caps_from_terminfo(t.title_caps);
    t.title_sent.clear();
    t.title_saved = false;

    // Button-event tracking with SGR reports.
    const std::string mouse_on = "\x1b[?1002h\x1b[?1006h", mouse_off = "\x1b[?1003l\x1b[?1006l\x1b[?1002l";
    t.any_motion = false;
    std::string se = cap("Se");
    t.enter_seq = t.child ? std::string() : cap("smcup");
    t.setup_seq = cap("smkx") + mouse_on;
    t.release_seq = mouse_off + cap("rmkx") + t.caps.sgr0 + se + cap("cnorm");
    t.leave_seq = t.release_seq + (t.child ? std::string() : cap("rmcup"));

    if (t.wake[0] < 0 && pipe2(t.wake, O_CLOEXEC | O_NONBLOCK) != 0) t.wake[0] = t.wake[1] = -1;
    sig_wake_fd = t.wake[1];
    sig_found = t.found;
    set_signal_restore(t.leave_seq);
    install_handlers();
    if (!t.exit_hook) {
        atexit(exit_hook);
        t.exit_hook = true;
    }

    frames_inherit(t);
    t.st = PresenterState{};
    query_size(t);
    // The parent left its screen on the terminal: draw over it.
    if (t.child) con_render_assume(t.st, *t.mem);
    t.mode = Mode::terminal;
    t.released = false;
    take_terminal(t);
    write_all(t.enter_seq + t.setup_seq);
    send_title(t);
    return true;
}

void con_open_headless() {
    Terminal& t = T();
    if (t.mode == Mode::terminal) con_close_terminal();
    t.mode = Mode::headless;
}

void con_catch_leave_signal(int sig) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_hangup;
    sigaction(sig, &sa, nullptr);
}

bool con_is_headless() { return T().mode != Mode::terminal; }

void con_close_terminal() {
    Terminal& t = T();
    if (t.mode != Mode::terminal) return;
    if (!t.released) give_back(t, leave_all(t));
    else if (!t.child) write_all(cap("rmcup") + (t.title_saved ? t.title_caps.restore : std::string()));
    t.title_saved = false;
    t.title_sent.clear();
    t.released = false;
    t.mode = Mode::none;
}

ScreenMemory* con_screen_memory() {
    inherit_memory(T());
    return T().mem;
}

int con_screen_fd() { return T().screen_fd; }

uint8_t* con_screen_cells() { return con_screen_memory()->cells; }

void con_terminal_size(int* rows, int* cols) {
    Terminal& t = T();
    // A resize not yet drawn is looked at now (the next frame still redraws
    // everything, as the flag stays for it).
    if (t.mode == Mode::terminal && !t.released && sig_winch) query_size(t);
    *rows = t.st.term_rows;
    *cols = t.st.term_cols;
}

namespace {

void present_frame(Terminal& t) {
    if (sig_winch) {
        // Even back at the old size the terminal may have cut or moved what
        // it showed in between: draw everything again.
        sig_winch = 0;
        query_size(t);
        con_repaint();
    }
    t.frame.clear();
    t.st.now_ms = now_ms();
    t.st.notice_format = t.small_notice;
    con_render_grid(t.caps, t.st, *t.mem, con_grid_frame(), t.frame);
    t.last_frame_ms = now_ms();
    if (!t.frame.empty()) write_all(t.frame);
}

// The child's side: its parent draws. The view's place is still worked
// out, for the mouse cells.
void present_told(Terminal& t) {
    if (sig_winch) {
        sig_winch = 0;
        query_size(t);
        con_render_assume(t.st, *t.mem);
        frames_tell(t, FRAME_REPAINT);
    }
    if (t.st.bell) {
        t.st.bell = false;
        frames_tell(t, FRAME_BELL);
    }
    frames_tell(t, FRAME_DRAW);
    t.last_frame_ms = now_ms();
}

}  // namespace

void con_present() {
    con_scroll_window_sync();
    Terminal& t = T();
    if (t.mode != Mode::terminal || t.released) return;
    if (t.frames_tell >= 0) present_told(t);
    else present_frame(t);
}

int con_frames_begin() {
    Terminal& t = T();
    con_frames_end();
    if (t.mode != Mode::terminal || t.child || !t.st.grid.active) return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    // The write end goes to the program (closed here once it started).
    fcntl(fds[1], F_SETFD, 0);
    t.frames_read = fds[0];
    t.frames_write = fds[1];
    return fds[1];
}

void con_frames_started() {
    Terminal& t = T();
    if (t.frames_write >= 0) close(t.frames_write);
    t.frames_write = -1;
    // Giving the terminal away reset its pen and cursor.
    t.st.grid.pen_known = false;
    t.st.grid.shape = -1;
    t.st.pen = -1;
    t.st.shape = -1;
}

int con_frames_fd() { return T().frames_read; }

void con_frames_take() {
    Terminal& t = T();
    if (t.frames_read < 0) return;
    char buf[256];
    bool draw = false;
    for (;;) {
        const ssize_t n = read(t.frames_read, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == FRAME_REPAINT) con_repaint();
            else if (buf[i] == FRAME_BELL) t.st.bell = true;
            draw = true;
        }
    }
    if (draw && t.mode == Mode::terminal) present_frame(t);
}

void con_frames_end() {
    Terminal& t = T();
    for (int* fd : {&t.frames_read, &t.frames_write}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void con_set_grid_source(ConGridSource source) { T().grid_source = source; }

void con_present_grid(const EmuGrid* grid, int first_row, const ConGridCursor& cursor, bool reversed) {
    Terminal& t = T();
    t.grid_fixed = grid != nullptr;
    t.grid_frame = ConGridFrame{grid, first_row, cursor, {}, reversed};
}

ConGridFrame con_grid_frame() {
    const Terminal& t = T();
    ConGridFrame f = t.grid_fixed ? t.grid_frame : t.grid_source ? t.grid_source() : ConGridFrame{};
    f.mark = t.grid_mark;
    return f;
}

void con_set_grid_mark(const ConGridMark& mark) { T().grid_mark = mark; }

void con_present_paced() {
    if (con_frame_due_ms() == 0) con_present();
}

int con_frame_due_ms() {
    Terminal& t = T();
    if (t.mode != Mode::terminal || t.released) return 0;
    const int64_t left = PACE_MS - (now_ms() - t.last_frame_ms);
    return left > 0 ? static_cast<int>(left) : 0;
}

void con_repaint() {
    Terminal& t = T();
    if (t.frames_tell >= 0 && t.mode == Mode::terminal && !t.released) frames_tell(t, FRAME_REPAINT);
    t.st.shown.clear();
    t.st.grid.cells.clear();
    t.st.grid.pen_known = false;
    t.st.grid.shape = -1;
    t.st.notice = false;
    t.st.pen = -1;
    t.st.shape = -1;
    t.st.cur_row = t.st.cur_col = -1;
}

namespace {

int64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Returns how many keys and mouse states it queued. Unless forced, it reads
// only when the terminal may have sent something since it was last found
// drained: a poll said so, or a millisecond passed (a loop that never
// sleeps in the idle wait still reads).
int pump(bool force = false) {
    Terminal& t = T();
    if (t.mode != Mode::terminal || t.released) return 0;
    std::vector<DecodedInput> got;
    char buf[4096];
    const bool skip = !force && !t.readable_seen && now_us() - t.drained_us < 1000;
    for (int rounds = 0; !skip && rounds < 64; ++rounds) {
        ssize_t n = read(IN_FD, buf, sizeof buf);
        if (n <= 0 || static_cast<size_t>(n) < sizeof buf) {
            t.drained_us = now_us();
            t.readable_seen = false;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // The terminal is gone: the program has to leave as on a hang-up.
            if (!con_hangup_signal) con_hangup_signal = SIGHUP;
            break;
        }
        if (n <= 0) break;
        con_decode_bytes(t.dec, buf, static_cast<size_t>(n), now_ms(), got);
        if (static_cast<size_t>(n) < sizeof buf) break;
    }
    con_decode_expire(t.dec, now_ms(), got);
    if (t.st.notice) {
        // Nothing can be seen, so nothing typed may act, but the leave keys.
        for (const DecodedInput& e : got) {
            if (!e.is_mouse && (e.key == 'q' || e.key == 'Q' || e.key == 0x1B || e.key == 0x03)) {
                if (!con_hangup_signal) con_hangup_signal = CON_LEAVE_KEY;
                return 1;
            }
        }
        return 0;
    }
    for (const DecodedInput& e : got) {
        if (e.is_mouse) con_queue_mouse(e.mouse);
        else con_queue_key_info(e.key, e.ch, e.info);
    }
    return static_cast<int>(got.size());
}

}  // namespace

void con_input_pump() { pump(); }

void con_input_pump_now() { pump(true); }

namespace {

ConIdleWork idle_work;
bool idle_work_running = false;

}  // namespace

void con_set_idle_work(const ConIdleWork& work) { idle_work = work; }

namespace {
volatile sig_atomic_t* break_flag = nullptr;
}

void con_set_break_flag(volatile sig_atomic_t* flag) { break_flag = flag; }

int con_idle_wait(std::vector<pollfd>& fds, int timeout_ms) {
    Terminal& t = T();
    for (pollfd& p : fds) p.revents = 0;
    auto ready = [&fds] {
        int n = 0;
        for (const pollfd& p : fds) n += p.revents != 0;
        return n;
    };
    if (t.mode != Mode::terminal || t.released) {
        if (fds.empty() && (timeout_ms < 0 || t.mode == Mode::headless)) return 0;
        int wait = timeout_ms;
        if (t.mode == Mode::headless) wait = con_input_pending() ? 0 : (wait < 0 || wait > HEADLESS_WAIT_MS ? HEADLESS_WAIT_MS : wait);
        int r = poll(fds.data(), fds.size(), wait);
        return r > 0 ? ready() : 0;
    }
    if (con_hangup_signal) return 0;
    con_present();

    int64_t until = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    std::vector<pollfd> all;
    std::vector<pollfd> work_fds;
    // The work is not entered again from a wait inside it.
    const bool with_work = idle_work.watch && idle_work.run && !idle_work_running;
    bool work_waiting = false;
    for (;;) {
        all.clear();
        all.push_back({IN_FD, POLLIN, 0});
        all.push_back({t.wake[0], POLLIN, 0});
        all.insert(all.end(), fds.begin(), fds.end());
        work_fds.clear();
        if (with_work) work_waiting = idle_work.watch(work_fds) || work_waiting;
        all.insert(all.end(), work_fds.begin(), work_fds.end());
        int64_t now = now_ms();
        int64_t deadline = until;
        int64_t esc = con_decode_deadline(t.dec);
        if (esc >= 0 && (deadline < 0 || esc < deadline)) deadline = esc;
        int64_t view = con_render_deadline(t.st, *t.mem);
        if (view >= 0 && (deadline < 0 || view < deadline)) deadline = view;
        int wait = deadline < 0 ? -1 : deadline <= now ? 0 : static_cast<int>(deadline - now);
        if (work_waiting) wait = 0;
        int r = poll(all.data(), all.size(), wait);
        if (r < 0 && errno != EINTR) return 0;
        // A signal that asked to stop ends the wait (the transfer tools' Ctrl-C).
        if (r < 0 && break_flag && *break_flag) return 0;
        if (with_work) {
            bool work_ready = work_waiting;
            for (size_t i = 2 + fds.size(); r > 0 && i < all.size(); ++i) work_ready = work_ready || all[i].revents;
            if (work_ready) {
                idle_work_running = true;
                work_waiting = idle_work.run();
                idle_work_running = false;
            }
        }
        bool input = false;
        if (r > 0 && all[0].revents) {
            if (all[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                if (!con_hangup_signal) con_hangup_signal = SIGHUP;
            }
            t.readable_seen = true;
            input = pump() > 0;
        }
        if (r > 0 && all[1].revents) {
            char drain[64];
            while (read(t.wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (sig_winch || (view >= 0 && now_ms() >= view)) con_present();
        if (esc >= 0 && now_ms() >= esc) input = pump() > 0 || input;
        int n = 0;
        for (size_t i = 0; i < fds.size(); ++i) {
            fds[i].revents = all[i + 2].revents;
            n += fds[i].revents != 0;
        }
        if (n > 0 || input || con_hangup_signal) return n;
        if (until >= 0 && now_ms() >= until) return 0;
    }
}

void con_release_terminal() {
    // A started program reads and writes the screen itself.
    con_scroll_window_end();
    Terminal& t = T();
    if (t.mode != Mode::terminal || t.released) return;
    give_back(t, t.release_seq);
    t.dec.pending.clear();
    t.released = true;
}

void con_reclaim_terminal() {
    Terminal& t = T();
    if (t.mode != Mode::terminal || !t.released) return;
    t.released = false;
    take_terminal(t);
    // The program may have left the alternate screen; enter it again.
    write_all(t.enter_seq + t.setup_seq + (t.any_motion ? "\x1b[?1003h" : ""));
    query_size(t);
    con_repaint();
    // The program may have set a title of its own.
    t.title_sent.clear();
    send_title(t);
    con_present();
}

void con_mouse_any_motion(bool on) {
    Terminal& t = T();
    if (t.mode != Mode::terminal || on == t.any_motion) return;
    t.any_motion = on;
    if (!t.released) write_all(on ? "\x1b[?1003h" : "\x1b[?1003l");
}

void con_set_title(const std::string& text) {
    Terminal& t = T();
    t.title = text;
    send_title(t);
}

const std::string& con_title() { return T().title; }

bool con_offer_clipboard(const std::string& pc_text) {
    Terminal& t = T();
    if (t.mode != Mode::terminal || t.released) return false;
    const std::string seq = con_clipboard_seq(cap("Ms"), pc_text, t.caps.utf8);
    if (seq.empty()) return false;
    write_all(seq);
    return true;
}

bool con_offer_clipboard_utf8(const std::string& text) {
    Terminal& t = T();
    if (t.mode != Mode::terminal || t.released) return false;
    const std::string seq = con_clipboard_seq_utf8(cap("Ms"), text, t.caps.utf8);
    if (seq.empty()) return false;
    write_all(seq);
    return true;
}

void con_set_ticks(uint32_t ticks) {
    T().ticks_fixed = true;
    T().ticks = ticks;
}

uint32_t con_ticks() {
    Terminal& t = T();
    if (t.ticks_fixed || t.mode == Mode::headless) return t.ticks;
    // 18.2 per second: 182 ticks in 10 seconds.
    return static_cast<uint32_t>(static_cast<uint64_t>(now_ms()) * 182 / 10000);
}

void con_set_display_mono(bool mono) {
    T().mono_set = true;
    T().mono = mono;
}

bool con_display_mono() {
    Terminal& t = T();
    if (t.mono_set) return t.mono;
    if (const char* v = getenv("VELOR_DISPLAY")) {
        std::string s = v;
        if (s == "mono") return true;
        if (s == "color" || s == "colour") return false;
    }
    if (t.mode == Mode::terminal || t.terminfo_mono) return t.terminfo_mono;
    return false;
}

bool con_mouse_available() { return true; }

void con_output_bell() {
    Terminal& t = T();
    if (t.mode == Mode::terminal) t.st.bell = true;
}

void con_set_spare_row(int row) {
    con_screen_memory()->spare_row = static_cast<int16_t>(row >= 0 && row < CON_ROWS ? row + 1 : 0);
}

int con_spare_row() { return con_screen_memory()->spare_row - 1; }

void con_set_small_notice(const std::string& format) { T().small_notice = format; }
