// A ZMODEM transfer that the host started, run with the lrzsz tools on the
// shown line: the line's commands option decides (the request box for ask),
// then /usr/bin/rz in the downloads directory for a host's sz, or
// /usr/bin/sz with the files the user names for a host's rz. Nothing the
// host sends is ever part of a command: the arguments are fixed, the file
// names go to sz as arguments of their own, and rz takes the host's names
// only in its restricted form (no absolute path, no "..") inside the
// directory. velterm relays between the line and the tool's pipes, shows a
// window while it runs (Esc cancels) and says on the status row what came
// of it, naming every file by its path on the PC.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utf8proc.h>
#include <vector>

#include "../console/box.h"
#include "../console/events.h"
#include "../console/paths.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "../emu/charset.h"
#include "../transfer/recv_file.h"
#include "field_edit.h"
#include "lines_internal.h"
#include "zmodem.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* const RZ = "/usr/bin/rz";
const char* const SZ = "/usr/bin/sz";

enum : int {
    S_TITLE = 150,
    S_INTO = 151,
    S_SENDING = 152,
    S_ESC = 153,
    S_RECEIVED = 154,
    S_NOTHING = 155,
    S_SENT = 156,
    S_NOT_SENT = 157,
    S_CANCELLED = 158,
    S_REFUSED = 159,
    S_FILES = 160,
    S_BAD_FILE = 161,
    S_ASK_RECEIVE = 162,
    S_ASK_SEND = 163,
    S_NO_DIR = 164,
    S_ENTER_ESC = 165,
    S_CANCELLED_KEPT = 166,
    S_MOVED = 167,
};

// A strings file from before these texts still gives words.
std::string text(int n, const char* fallback) {
    const char* s = con_str(n);
    return s && *s ? s : fallback;
}

std::string format(int n, const char* fallback, const std::string& a, const std::string& b = "") {
    std::string f = text(n, fallback);
    std::string out;
    int arg = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == 's') {
            out += arg++ == 0 ? a : b;
            ++i;
        } else {
            out += f[i];
        }
    }
    return out;
}

// A text with names in UTF-8 as the screen's cells: each character its
// code page glyph or best fit; control characters (they would act on the
// terminal) and bytes that are no UTF-8 as '?'.
std::string printable(const std::string& s) {
    std::string out;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) n = 1, cp = -1;
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) out.push_back('?');
        else if (cp < 0x80) out.push_back(static_cast<char>(cp));
        else out.push_back(static_cast<char>(charset_cell_of(static_cast<uint32_t>(cp))));
        p += n;
        left -= n;
    }
    return out;
}

// --- The window --------------------------------------------------------

constexpr int WIN_TOP = 8, WIN_LEFT = 3, WIN_ROWS = 8, WIN_COLS = 74;
constexpr int TEXT_LEFT = WIN_LEFT + 2, TEXT_WIDTH = WIN_COLS - 4;

using Window = ConBox;

void put_row(int r, const std::string& s, uint16_t attr) {
    con_set_attr(attr);
    con_clear_rect(WIN_TOP + 1 + r, TEXT_LEFT, 1, TEXT_WIDTH);
    con_set_cursor(WIN_TOP + 1 + r, TEXT_LEFT);
    const std::string shown = printable(s).substr(0, TEXT_WIDTH);
    con_put_chars(reinterpret_cast<const uint8_t*>(shown.data()), static_cast<int>(shown.size()));
}

void window_open(Window& w) {
    w = con_box_open(WIN_TOP, WIN_LEFT, WIN_ROWS, WIN_COLS);
    const uint16_t base = con_screen.base_attr;
    con_set_attr(base);
    con_clear_rect(WIN_TOP, WIN_LEFT, WIN_ROWS, WIN_COLS);
    con_set_attr(base | ATTR_BOLD);
    con_draw_box(WIN_TOP, WIN_LEFT, WIN_ROWS, WIN_COLS);
    const std::string title = " " + text(S_TITLE, "ZMODEM") + " ";
    con_set_cursor(WIN_TOP, WIN_LEFT + (WIN_COLS - static_cast<int>(title.size())) / 2);
    con_put_string(title.c_str());
    con_set_attr(base);
}

void window_close(Window& w) { con_box_close(w); }

// --- Files --------------------------------------------------------------

struct Seen {
    dev_t dev;
    ino_t ino;
    int64_t mtime_ns;
    off_t size;
};

// The regular files under dir (rz makes the host's subdirectories inside
// it), so that what the transfer wrote can be named afterwards.
void list_files(const std::string& dir, const std::string& rel, int depth, std::map<std::string, Seen>& out) {
    if (depth > 8 || out.size() > 100000) return;
    DIR* dp = opendir(dir.c_str());
    if (!dp) return;
    while (dirent* e = readdir(dp)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = path_join(dir, name), r = rel.empty() ? name : rel + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) list_files(path, r, depth + 1, out);
        else if (S_ISREG(st.st_mode))
            out[r] = Seen{st.st_dev, st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size};
    }
    closedir(dp);
}

std::vector<std::string> written_since(const std::string& dir, const std::map<std::string, Seen>& before) {
    std::map<std::string, Seen> after;
    list_files(dir, "", 0, after);
    std::vector<std::string> names;
    for (const auto& [name, s] : after) {
        auto it = before.find(name);
        if (it == before.end()) {
            names.push_back(path_join(dir, name));
            continue;
        }
        // A file that was there already counts only in the directory
        // itself, where rz overwrites: below it, files that change while
        // the transfer runs are other programs' (logs, the driver's
        // records when the directory holds them), not the host's.
        if (name.find('/') == std::string::npos &&
            (it->second.ino != s.ino || it->second.dev != s.dev || it->second.mtime_ns != s.mtime_ns ||
             it->second.size != s.size))
            names.push_back(path_join(dir, name));
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

std::string absolute(const std::string& name) {
    std::string n = name;
    if (n.compare(0, 2, "~/") == 0) {
        if (const char* h = getenv("HOME"); h && *h) n = path_join(h, n.substr(2));
    }
    if (!n.empty() && n[0] == '/') return n;
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return n;
    std::string here(cwd);
    free(cwd);
    return path_join(here, n);
}

// Names parted by blanks; a name with blanks in double quotes.
std::vector<std::string> split_names(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i == s.size()) break;
        std::string name;
        if (s[i] == '"') {
            size_t end = s.find('"', i + 1);
            if (end == std::string::npos) end = s.size();
            name = s.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            size_t end = s.find(' ', i);
            if (end == std::string::npos) end = s.size();
            name = s.substr(i, end - i);
            i = end;
        }
        if (!name.empty()) out.push_back(absolute(name));
    }
    return out;
}

// The files to send, asked in the window: empty when the user cancelled.
std::vector<std::string> ask_files() {
    std::string typed;
    std::string why;
    const uint16_t base = con_screen.base_attr;
    for (;;) {
        put_row(0, text(S_FILES, "Files to send to the host (names parted by blanks):"), base);
        put_row(3, why, base);
        put_row(5, text(S_ENTER_ESC, "Enter sends, Esc cancels"), base);
        const int r = field_edit_utf8(WIN_TOP + 3, TEXT_LEFT, TEXT_WIDTH, 1024, typed, con_title_attr(base));
        if (r != FIELD_STORE) return {};
        std::vector<std::string> files = split_names(typed);
        if (files.empty()) return {};
        why.clear();
        for (const std::string& f : files) {
            struct stat st {};
            if (stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(f.c_str(), R_OK) != 0) {
                why = format(S_BAD_FILE, "Cannot send %s: %s", f,
                             stat(f.c_str(), &st) != 0 ? strerror(errno) : S_ISREG(st.st_mode) ? strerror(EACCES) : "not a file");
                break;
            }
        }
        if (why.empty()) return files;
        con_beep();
    }
}

// --- The tool -------------------------------------------------------------

struct Tool {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;   // its standard input, output and error, our ends
};

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool tool_start(Tool& t, const std::vector<std::string>& args, const std::string& dir, int* error) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return *error = errno, false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = errno;
        close(in[0]), close(in[1]);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        *error = errno;
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGWINCH, SIGALRM})
        sigaddset(&defaults, s);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    // A group of its own: the terminal's signal keys are velterm's.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&t.pid, args[0].c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(in[0]), close(out[1]), close(err[1]);
    t.in = in[1], t.out = out[0], t.err = err[0];
    if (rc != 0) {
        *error = rc;
        t.pid = -1;
        close_fd(t.in), close_fd(t.out), close_fd(t.err);
        return false;
    }
    for (int fd : {t.in, t.out, t.err}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Larger pipes: fewer wake-ups per megabyte.
    fcntl(t.in, F_SETPIPE_SZ, 1 << 20);
    fcntl(t.out, F_SETPIPE_SZ, 1 << 20);
    return true;
}

int tool_wait(Tool& t) {
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(t.pid, &status, 0);
        if (r == t.pid) break;
        if (r < 0 && errno != EINTR) return 255;
    }
    t.pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

// --- The end of a transfer as the host's bytes show it ---------------------

// After the host's ZFIN (and "OO" after it, as the sender ends) the host's
// tool is done: what follows is the shell's text again and stays on the
// line for the screen instead of going to our tool.
struct EndGate {
    ZmodemScan scan;
    bool fin = false;    // the host's ZFIN has passed
    int oo = 0;          // its "O"s passed
    bool closed = false;
};

// How many of the n bytes may go to the tool; the gate moves past them.
size_t gate_pass(EndGate& g, const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && !g.closed) {
        if (g.fin) {
            const uint8_t b = p[i];
            if (b == '\r' || b == '\n' || b == 0x8A || b == 0x11 || (b == 'O' && g.oo < 2)) {
                if (b == 'O') ++g.oo;
                ++i;
                continue;
            }
            g.closed = true;
            break;
        }
        if (g.scan.held.empty()) {
            const void* star = std::memchr(p + i, '*', n - i);
            if (!star) return n;
            i = static_cast<size_t>(static_cast<const uint8_t*>(star) - p);
        }
        if (zmodem_header_step(g.scan, p[i++], nullptr) == ZMODEM_ZFIN) g.fin = true;
    }
    return i;
}

// Printable ASCII, line ends, tabs, backspaces and the ESC of a CSI or OSC
// sequence (a coloured prompt).
bool is_text(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B) return i + 1 < s.size() && (s[i + 1] == '[' || s[i + 1] == ']');
    return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t' || c == '\b';
}

// The host's text at the end of what came: the longest run of text after
// the last ZDLE (the transfer's last bytes were cut anywhere, as lrzsz
// flushes the terminal when it leaves).
std::string text_tail(const std::string& got) {
    const size_t zdle = got.rfind('\x18');
    const size_t floor = zdle == std::string::npos ? 0 : zdle + 1;
    size_t from = got.size();
    while (from > floor && is_text(got, from - 1)) --from;
    return got.substr(from);
}

// What the host writes once its tool stopped after a cancel: what is still
// on its way of the transfer, then its tool's last words and the prompt.
// The end is read from the stream, and quiet counts only while the driver
// holds nothing (velterm itself may be held up on a loaded machine):
// - the host's own cancel came (CANs, never in a transfer's data
//   unescaped), or what came last is a line of the host's text: a short
//   quiet;
// - what came last is other text (a bare prompt) or nothing came at all:
//   2 s of quiet;
// - what came last is the transfer's data: the host's tool or the driver
//   paused in the middle of it (a loaded machine stalls either for
//   seconds), so reading goes on until text comes. Gives the host's text.
std::string drain_after_cancel(Driver* d, int line) {
    // The host's tool streams ahead of ours: what the driver holds of it
    // (ring and spool) may be the rest of a large file, read here at the
    // ring's speed; only the end is kept. A host that never stops, or
    // stops in its data and never writes text, is left after half a minute.
    constexpr size_t KEEP = 65536;
    constexpr auto QUIET = std::chrono::milliseconds(300), SETTLE = std::chrono::milliseconds(2000);
    std::string got;
    const auto limit = Clock::now() + std::chrono::seconds(30);
    bool host_cancelled = false;
    auto quiet_since = Clock::now();
    for (;;) {
        const uint8_t* p = nullptr;
        const int n = host_buffered(&p);
        if (n > 0) {
            const size_t before = got.size();
            got.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
            if (!host_cancelled && got.find("\x18\x18\x18\x18\x18", before > 4 ? before - 4 : 0) != std::string::npos)
                host_cancelled = true;
            if (got.size() > 2 * KEEP) got.erase(0, got.size() - KEEP);
            host_take(n);
            quiet_since = Clock::now();
            continue;
        }
        const int r = host_fill();
        if (r < 0) break;
        if (r == 1) continue;
        // Nothing waits in the driver now: only then does quiet count.
        const auto now = Clock::now();
        if (now >= limit) break;
        if (now - quiet_since >= QUIET) {
            const std::string tail = text_tail(got);
            if (host_cancelled || tail.find_first_of("\r\n") != std::string::npos) break;
            if ((got.empty() || !tail.empty()) && now - quiet_since >= SETTLE) break;
        }
        if (drv_arm_wakeup(*d, line)) continue;
        std::vector<pollfd> fds{{drv_wait_fd(*d), POLLIN, 0}};
        host_out_pump();
        if (con_idle_wait(fds, 100) > 0) drv_take_wakeups(*d);
    }
    return text_tail(got);
}

// --- The relay ---------------------------------------------------------------

// What the tool writes to its standard error, its last message kept for
// the window (lrzsz overwrites its progress with CR).
struct ToolWords {
    std::string partial, last;
    bool fresh = false;
    void take(const char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] == '\r' || p[i] == '\n') {
                if (partial.find_first_not_of(' ') != std::string::npos) {
                    last = partial;
                    fresh = true;
                }
                partial.clear();
            } else if (partial.size() < 512) {
                partial.push_back(p[i]);
            }
        }
    }
    std::string said() const { return partial.find_first_not_of(' ') != std::string::npos ? partial : last; }
};

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    const size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
}

constexpr size_t OUT_HIGH = size_t(1) << 20;   // the tool's bytes queued for the line before it waits
constexpr size_t READ_PIECE = 65536;

std::string kib(uint64_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f MiB", static_cast<double>(n) / (1 << 20));
    return b;
}

std::string moved_text(uint64_t from_host, uint64_t to_host) {
    return format(S_MOVED, "From the host %s, to the host %s", kib(from_host), kib(to_host));
}

struct RelayResult {
    int status = -1;
    bool cancelled = false;
    bool line_failed = false;
    std::string said;
    std::vector<InputEvent> keys;   // typed meanwhile, for the host after it
    bool killed = false;             // ended by SIGKILL: it could not cancel the host's tool
    bool host_back = false;          // the host's text came after its tool's end
};

RelayResult relay(Tool& t, Driver* d, int line, const std::string& start) {
    RelayResult res;
    std::string first = start;   // the bytes already taken from the line
    size_t first_at = 0;
    EndGate gate;
    gate_pass(gate, reinterpret_cast<const uint8_t*>(first.data()), first.size());
    ToolWords words;
    uint64_t from_host = 0, to_host = 0;
    std::vector<char> buf(READ_PIECE);
    auto drawn = Clock::time_point{};
    Clock::time_point kill_at{};
    for (;;) {
        // The line to the tool.
        bool want_line = false;
        while (t.in >= 0) {
            const uint8_t* p = nullptr;
            size_t n = 0;
            bool from_first = first_at < first.size();
            if (from_first) {
                p = reinterpret_cast<const uint8_t*>(first.data()) + first_at;
                n = first.size() - first_at;
            } else {
                if (gate.closed) {
                    // The host's text goes on after its ZFIN, so its tool has
                    // ended; the "OO" it may not have sent (lrzsz flushes the
                    // terminal as it leaves, which can drop them) is given
                    // here, or rz would wait for it half a minute.
                    if (gate.fin && gate.oo < 2) {
                        first.append(static_cast<size_t>(2 - gate.oo), 'O');
                        gate.oo = 2;
                        continue;
                    }
                    break;
                }
                int avail = host_buffered(&p);
                if (avail == 0) {
                    const int r = host_fill();
                    if (r < 0) {
                        res.line_failed = true;
                        break;
                    }
                    if (r == 0) {
                        want_line = true;
                        break;
                    }
                    continue;
                }
                EndGate probe = gate;
                n = gate_pass(probe, p, static_cast<size_t>(avail));
                if (n == 0) {
                    gate = probe;
                    break;
                }
            }
            const ssize_t w = write(t.in, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN) close_fd(t.in);   // the tool closed its input
                break;
            }
            from_host += static_cast<uint64_t>(w);
            if (from_first) {
                first_at += static_cast<size_t>(w);
            } else {
                gate_pass(gate, p, static_cast<size_t>(w));
                host_take(static_cast<int>(w));
            }
            if (static_cast<size_t>(w) < n) break;
        }
        if (res.line_failed && !res.cancelled) {
            res.cancelled = true;
            if (t.pid > 0) kill(t.pid, SIGTERM);
            kill_at = Clock::now() + std::chrono::seconds(2);
        }
        // The tool to the line.
        while (t.out >= 0 && host_out_waiting(d, line) < OUT_HIGH) {
            const ssize_t r = read(t.out, buf.data(), buf.size());
            if (r > 0) {
                to_host += static_cast<uint64_t>(r);
                if (!res.line_failed) host_write_line(d, line, buf.data(), static_cast<size_t>(r));
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 || errno != EAGAIN) close_fd(t.out);
            break;
        }
        host_out_pump();
        while (t.err >= 0) {
            const ssize_t r = read(t.err, buf.data(), buf.size());
            if (r > 0) {
                words.take(buf.data(), static_cast<size_t>(r));
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 || errno != EAGAIN) close_fd(t.err);
            break;
        }
        // The tool's progress, a few times a second.
        if (Clock::now() - drawn > std::chrono::milliseconds(200)) {
            drawn = Clock::now();
            put_row(2, trimmed(words.said()), con_screen.base_attr);
            put_row(3, moved_text(from_host, to_host), con_screen.base_attr);
        }
        // Esc cancels: the tool, stopped by its signal, cancels the host's
        // side as it goes. Other keys are kept for the host, after it.
        for (;;) {
            InputEvent ev;
            con_poll_event(ev);
            if (ev.type == EV_NONE) break;
            if (ev.type == EV_KEY && ev.code != KEY_ESC) res.keys.push_back(ev);
            if (ev.type == EV_KEY && ev.code == KEY_ESC && !res.cancelled) {
                res.cancelled = true;
                if (t.pid > 0) kill(t.pid, SIGTERM);
                kill_at = Clock::now() + std::chrono::seconds(2);
            }
        }
        if (con_hangup_signal && !res.cancelled) {
            res.cancelled = true;
            if (t.pid > 0) kill(t.pid, SIGTERM);
            kill_at = Clock::now() + std::chrono::seconds(2);
        }
        if (t.out < 0 && t.err < 0) break;   // the tool has ended
        if (res.cancelled && t.pid > 0 && Clock::now() > kill_at) kill(t.pid, SIGKILL);

        std::vector<pollfd> fds;
        int timeout = 200;
        if (t.in >= 0 && (first_at < first.size() || (!want_line && !gate.closed && !res.line_failed)))
            fds.push_back({t.in, POLLOUT, 0});
        if (t.out >= 0 && host_out_waiting(d, line) < OUT_HIGH) fds.push_back({t.out, POLLIN, 0});
        if (t.err >= 0) fds.push_back({t.err, POLLIN, 0});
        if (want_line && t.in >= 0 && !res.line_failed) {
            if (drv_arm_wakeup(*d, line)) timeout = 0;
            else fds.push_back({drv_wait_fd(*d), POLLIN, 0});
        }
        if (const int fd = host_out_fd(d); fd >= 0) fds.push_back({fd, POLLIN, 0});
        if (con_idle_wait(fds, timeout) > 0) {
            for (const pollfd& p : fds)
                if (p.fd == drv_wait_fd(*d) && p.revents) drv_take_wakeups(*d);
        }
    }
    close_fd(t.in);
    res.status = tool_wait(t);
    res.killed = res.status == 128 + SIGKILL;
    res.host_back = gate.closed;
    res.said = trimmed(words.said());
    return res;
}

void command_mode(Driver* d, int line, int flag) { drv_command_mode(*d, line, flag); }

// The host's tool stops at once instead of waiting for its time-out.
void cancel_host(Driver* d, int line) {
    const std::string c = zmodem_header_cancel();
    host_write_line(d, line, c.data(), c.size());
    host_out_pump();
}

std::string overwrite_flag(uint32_t overwrite) {
    // "never" and "ask" keep the file there and store the new one under a
    // free name (name.0, name.1 ...): rz cannot ask per file, and nothing
    // may be lost or replaced without the user's word.
    return overwrite == OVERWRITE_ALWAYS ? "--overwrite" : "--rename";
}

}  // namespace

std::string zmodem_run_session(int type, const std::string& start, bool* ran) {
    *ran = false;
    Driver* d = vt.cur_driver;
    const int line = d ? current_of(d) : -1;
    if (!d || line < 0) return {};
    const LineOptions o = drv_options(*d, line);
    const bool receive = type == ZMODEM_ZRQINIT;

    std::vector<std::string> args;
    std::string dir;
    if (receive) {
        dir = recv_in_downloads(recv_downloads_dir(std::string(o.downloads, strnlen(o.downloads, sizeof o.downloads))), "");
        args = {RZ, overwrite_flag(o.overwrite)};
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            cancel_host(d, line);
            show_status(printable(format(S_NO_DIR, "ZMODEM: no directory %s to receive into", dir)).c_str());
            return {};
        }
    }
    const std::string request = receive ? format(S_ASK_RECEIVE, "%s (ZMODEM: receive into %s)",
                                                 std::string(RZ) + " " + args[1], dir)
                                         : format(S_ASK_SEND, "%s (ZMODEM: send files to the host, chosen next)", SZ);
    const HostGrant grant = host_command_grant(request);
    if (!grant.run) {
        cancel_host(d, line);
        show_status(text(S_REFUSED, "ZMODEM transfer refused").c_str());
        return {};
    }

    emu_hold_replies(true);
    lines_hold(true);
    command_mode(d, line, 1);
    Window w;
    window_open(w);
    std::vector<std::string> files;
    if (!receive) {
        files = ask_files();
        if (files.empty()) {
            window_close(w);
            command_mode(d, line, 0);
            lines_hold(false);
            emu_hold_replies(false);
            cancel_host(d, line);
            show_status(text(S_CANCELLED, "ZMODEM transfer cancelled").c_str());
            return {};
        }
        args = {SZ, "--"};
        args.insert(args.end(), files.begin(), files.end());
    }
    const uint16_t base = con_screen.base_attr;
    for (int r = 0; r < WIN_ROWS - 2; ++r) put_row(r, "", base);
    put_row(0, receive ? format(S_INTO, "Receiving into %s", dir) : format(S_SENDING, "Sending %s", joined(files)), base);
    put_row(5, text(S_ESC, "Esc cancels"), base);
    con_present();

    std::map<std::string, Seen> before;
    if (receive) list_files(dir, "", 0, before);
    Tool t;
    int error = 0;
    RelayResult res;
    std::string leftover;
    if (!tool_start(t, args, dir, &error)) {
        res.said = std::string(args[0]) + ": " + strerror(error);
        cancel_host(d, line);
    } else {
        *ran = true;
        res = relay(t, d, line, start);
        // An lrzsz tool that fails or is stopped by its signal cancels the
        // host's tool itself as it goes; a second cancel could reach the
        // shell once the host's tool has ended (its CANs echoed, its
        // backspaces typed before the user's next command). Only a tool
        // that could not (killed) leaves that to velterm. Then what the
        // host's tool sent ahead is read until the host's text, unless
        // that came already.
        if ((res.cancelled || res.status != 0) && !res.line_failed && !res.host_back) {
            if (res.killed) cancel_host(d, line);
            leftover = drain_after_cancel(d, line);
        }
    }
    window_close(w);
    command_mode(d, line, 0);
    lines_hold(false);
    emu_hold_replies(false);
    // Keys typed meanwhile go to the host after the transfer, as after a
    // transfer tool of our own: lrzsz on the host throws away what it has
    // not read as it leaves, so not before its text shows it has left
    // (however long a loaded host takes), or the user types on.
    held_keys_keep(d, line, res.keys, res.host_back || !leftover.empty() ? HELD_HOST_BACK : HELD_UNTIL_OUTPUT);

    std::string said;
    bool received_nothing = false;
    if (receive) {
        const std::vector<std::string> got = written_since(dir, before);
        received_nothing = got.empty();
        if (!got.empty()) said = format(S_RECEIVED, "ZMODEM: received %s", joined(got));
        else said = format(S_NOTHING, "ZMODEM: nothing received into %s (%s)", dir, res.said);
        if (res.cancelled)
            said = got.empty() ? text(S_CANCELLED, "ZMODEM transfer cancelled")
                               : format(S_CANCELLED_KEPT, "ZMODEM transfer cancelled; written so far: %s", joined(got));
    } else if (res.status == 0) {
        said = format(S_SENT, "ZMODEM: sent %s", joined(files));
    } else {
        said = res.cancelled ? text(S_CANCELLED, "ZMODEM transfer cancelled")
                             : format(S_NOT_SENT, "ZMODEM: not sent (%s)", res.said);
    }
    show_status(printable(said).c_str());
    // A transfer that failed by itself says why in a box until a key: the
    // status row alone is easily missed.
    if (!res.cancelled && (res.status != 0 || received_nothing)) {
        std::vector<std::string> why = {said};
        if (!res.said.empty() && said.find(res.said) == std::string::npos) why.push_back(res.said);
        tool_messages_show(args[0], why);
    }
    con_present();
    return leftover;
}
