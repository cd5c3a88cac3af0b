// The command line: start (foreground or as a daemon), stop, list, and the
// commands a script drives lines with: send, log, reload.
#include <fcntl.h>
#include <iconv.h>
#include <getopt.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../console/sysfile.h"
#include "cli.h"
#include "daemon.h"
#include "lined_log.h"
#include "driver.h"
#include "drv_errors.h"
#include "paths.h"
#include "send_keys.h"

namespace {

// The budget holds for each driver in turn: at 20 ms a step it is 500 looks at one process, so a
// stop of several drivers may take longer in all.
constexpr int STOP_WAIT_MS = 10000;

// Options appear here and in veldrv_options, which does the parsing; a change to one needs the
// same change in the other by hand.
const char usage_text[] =
    "usage: veldrv start [-i INT] [-c FILE] [-f]\n"
    "       veldrv stop [-i INT]\n"
    "       veldrv list\n"
    "       veldrv send [-i INT] [-k] LINE TEXT...\n"
    "       veldrv log [-i INT] LINE FILE|on|off\n"
    "       veldrv reload [-i INT]\n"
    "       veldrv --help | --version\n"
    "  -i, --interrupt=INT   0x60..0x7f (or 60..7f); default the lowest free (start), all (stop, reload),\n"
    "                        the driver that has the line (send, log)\n"
    "  -c, --config=FILE     the line table; default the user's, then the system's\n"
    "  -f, --foreground      stay in the foreground, log to standard error too\n"
    "  -k, --keys            send: the words are key names (Enter, Tab, Esc, C-c, F1, Up, ...)\n";

// Every option of every command, in one table; `commands` says which
// commands take it.
struct VeldrvOption {
    // The val member doubles as the short option letter, and the flag pointer stays null so that
    // getopt_long returns val instead of storing it.
    option opt;
    // Words separated by single blanks; "*" stands for the place before the command word.
    const char* commands;
};
const VeldrvOption veldrv_options[] = {
    {{"help", no_argument, nullptr, 'h'}, "* start stop list"},
    {{"version", no_argument, nullptr, 'V'}, "*"},
    {{"interrupt", required_argument, nullptr, 'i'}, "start stop send log reload"},
    {{"config", required_argument, nullptr, 'c'}, "start"},
    {{"foreground", no_argument, nullptr, 'f'}, "start"},
    {{"keys", no_argument, nullptr, 'k'}, "send"},
};

// Both strings get a blank at each end, so only whole words match: "stop" is found in " start stop
// list ", while "top" would not be.
bool takes(const VeldrvOption& o, const std::string& command) {
    std::string list = std::string(" ") + o.commands + " ";
    return list.find(" " + command + " ") != std::string::npos;
}

// Returns the exit code, so a caller can report and leave in one return statement.
int usage_error(const char* what) {
    std::fprintf(stderr, "veldrv: %s\nTry 'veldrv --help' for more information.\n", what);
    return CLI_USAGE_EXIT;
}

// "0x60", "60", "0X7F": a vector number, or -1.
int parse_vector(const char* s) {
    const char* p = s;
    // The prefix is optional because the number is read as hexadecimal either way: "60" and "0x60"
    // both give 96.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    // Refuses an empty number, as a bare "0x" leaves, and more than two digits. A sign or blank
    // that strtol would let pass leaves room for one digit, at most 0xf, which the range check
    // below turns away.
    if (!*p || std::strlen(p) > 2) return -1;
    char* end = nullptr;
    long v = std::strtol(p, &end, 16);
    if (*end || v < DRV_FIRST_VECTOR || v > DRV_LAST_VECTOR) return -1;
    return static_cast<int>(v);
}

// The pid of the driver serving vector v (from its socket), or -1.
pid_t driver_pid(int v) {
    int fd = drv_connect_socket(drv_socket_path(v));
    if (fd < 0) return -1;
    pid_t pid = -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials as they were when the peer called listen, so the pid
    // is that of the process that ran set_up. A socket of another user leaves pid at -1.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid()) pid = cred.pid;
    close(fd);
    return pid;
}

// Gone, or only a zombie waiting for its parent.
bool process_gone(pid_t pid) {
    // Signal 0 only probes. A failure other than ESRCH, such as EPERM, means that the process
    // still exists.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    // A stat file that cannot be opened counts as gone, as when the process ended just after the
    // probe above.
    if (!f) return true;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The program name stands in parentheses and may itself hold blanks or ')', so the state
    // letter is looked for after the last one: "42 (a) b) Z 1" gives Z.
    const char* close_paren = std::strrchr(buf, ')');
    return close_paren && close_paren[1] == ' ' && (close_paren[2] == 'Z' || close_paren[2] == 'X');
}

void sleep_ms(int ms) {
    // The split keeps tv_nsec below one second, as nanosleep demands: 20 ms become 0 s and
    // 20000000 ns.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// With only at -1 each vector is tried, and finding no driver at all is then a success; with a
// vector given it is exit code 1. A driver that cannot be stopped is counted and the loop goes on
// to the next.
int cmd_stop(int only) {
    int stopped = 0, failed = 0;
    for (int v = DRV_FIRST_VECTOR; v <= DRV_LAST_VECTOR; ++v) {
        if (only >= 0 && v != only) continue;
        pid_t pid = driver_pid(v);
        // The check must come before kill, which takes 0 as the caller's whole process group and
        // -1 as every process it may signal.
        if (pid <= 0) continue;
        if (kill(pid, SIGTERM) != 0) {
            std::fprintf(stderr, "veldrv: cannot stop the driver at 0x%02x: %s\n", v, std::strerror(errno));
            ++failed;
            continue;
        }
        // Waits by sleeping in short steps: stop is a one-off command.
        int waited = 0;
        while (!process_gone(pid) && waited < STOP_WAIT_MS) {
            sleep_ms(20);
            waited += 20;
        }
        // The loop ends by success or by timeout, so the process is looked at once more; one that
        // ended during the last sleep still counts as stopped.
        if (!process_gone(pid)) {
            std::fprintf(stderr, "veldrv: the driver at 0x%02x (pid %d) did not end\n", v, static_cast<int>(pid));
            ++failed;
            continue;
        }
        std::printf("stopped 0x%02x\n", v);
        ++stopped;
    }
    if (only >= 0 && stopped == 0 && failed == 0) {
        std::fprintf(stderr, "veldrv: no driver at 0x%02x\n", only);
        return 1;
    }
    return failed ? 1 : 0;
}

// Columns x rows of the line's screen, as the driver publishes it.
std::string line_size_text(Driver& d, int line) {
    int rows = 0, cols = 0;
    // The call fills rows before columns while the text puts columns first: 24 rows and 80 columns
    // read "80x24".
    drv_line_size(d, line, &rows, &cols);
    return std::to_string(cols) + "x" + std::to_string(rows);
}

// Any state other than free and connected shows as busy.
const char* state_name(uint16_t s) {
    return s == LINE_FREE ? "free" : s == LINE_CONNECTED ? "connected" : "busy";
}

// Works from what each driver publishes in its record; only the pid comes from asking the socket,
// so it can read -1 while the lines are still listed.
int cmd_list() {
    int found = 0;
    for (int v = DRV_FIRST_VECTOR; v <= DRV_LAST_VECTOR; ++v) {
        auto d = drv_open(v);
        if (!d) continue;
        ++found;
        DriverInfo* info = drv_info(*d);
        std::string flags;
        if (info->flags & DRV_LINE_SETUP) flags += " setup";
        if (info->flags & DRV_DIAL) flags += " dial";
        std::printf("0x%02x %s (flags:%s) current %d pid %d\n", v, drv_name(*d), flags.empty() ? " none" : flags.c_str(),
                    info->current, static_cast<int>(driver_pid(v)));
        // The field widths must stay equal to those of the row format below, or the columns drift
        // apart.
        std::printf("  %2s %-12s %-7s %-7s %-10s %-7s %-10s %-9s %-17s %s\n", "#", "name", "kind", "profile", "state",
                    "key", "charset", "size", "marks", "target");
        for (int i = 0; i < info->line_count; ++i) {
            LineEntry* e = drv_line(*d, i);
            uint8_t* p = drv_params(*d, i);
            if (!e || !p) continue;
            LineParamsHead h;
            // Copied out, since p points at plain bytes and the copy needs no alignment.
            std::memcpy(&h, p, sizeof h);
            const char* t = reinterpret_cast<const char*>(p + DRV_TARGET_OFFSET);
            // The length is bounded by the field, because a target that fills it need not have a
            // closing zero.
            std::string target(t, strnlen(t, DRV_TARGET_SIZE));
            if (h.kind == KIND_DIAL || h.kind == KIND_MODEM) {
                // For a dial line the dial text replaces the target; for a modem line it is added:
                // device "/dev/ttyS0" with number "123" shows as "/dev/ttyS0 (number 123)", and
                // without a number as the device alone.
                const char* dt = drv_dial_text(*d, i);
                std::string dial(dt, strnlen(dt, DRV_DIAL_TEXT_SIZE));
                // A modem line has its device and dials a number.
                target = h.kind == KIND_DIAL ? dial : dial.empty() ? target : target + " (number " + dial + ")";
            }
            std::string hotkey = e->hotkey ? "Alt+F" + std::to_string(e->hotkey) : "-";
            const LineOptions o = drv_options(*d, i);
            // Read once, so that the marks column and the log line under the row agree even if the
            // driver changes the flags meanwhile.
            const uint32_t marks = drv_status_flags(*d, i);
            // Collects the words of the set bits with commas between them, such as "output,bell";
            // left empty, it prints as "-".
            std::string mark_words;
            for (auto [bit, word] : {std::pair{STATUS_ACTIVITY, "output"}, {STATUS_BELL, "bell"}, {STATUS_SILENT, "quiet"}})
                if (marks & bit) mark_words += (mark_words.empty() ? "" : ",") + std::string(word);
            // The record is any client's to write: what it holds reaches the
            // terminal only as safe text.
            std::printf("  %2d %-12s %-7s %-7s %-10s %-7s %-10s %-9s %-17s %s\n", i,
                        safe_text(drv_line_name(*d, i)).c_str(), kind_name(h.kind), profile_name(o.profile),
                        state_name(e->state), hotkey.c_str(), safe_text(o.charset).c_str(),
                        line_size_text(*d, i).c_str(), mark_words.empty() ? "-" : mark_words.c_str(),
                        safe_text(target).c_str());
            // A failed log is listed too, with its path, so the user sees which file stopped
            // growing.
            if (LineStatus* st = drv_line_status(*d, i); st && (marks & (STATUS_LOG | STATUS_LOG_FAILED))) {
                std::string path(st->log, strnlen(st->log, sizeof st->log));
                std::printf("     log %s%s\n", safe_text(path).c_str(),
                            (marks & STATUS_LOG_FAILED) ? " (stopped: it could not be written)" : "");
            }
        }
    }
    if (!found) std::printf("no drivers\n");
    return 0;
}

// A line of the drivers by its name (or its number when no line has that
// name), on driver `only` or on any; "" when found, else what to say.
// Lines that share a name are a pool: the one of them that is connected
// is meant, and with none or several the number must be given.
std::string find_line(int only, const std::string& name, std::unique_ptr<Driver>& out, int& index) {
    struct Match {
        int vector, line;
        bool connected;
    };
    // Matches by name and by number are gathered apart over all the drivers searched, since a name
    // on a later driver must still win over a number on an earlier one.
    std::vector<Match> named, numbered;
    // At most three digits, so atoi below stays within 999 and cannot overflow.
    const bool digits = !name.empty() && name.size() < 4 && name.find_first_not_of("0123456789") == std::string::npos;
    bool any_driver = false;
    for (int v = DRV_FIRST_VECTOR; v <= DRV_LAST_VECTOR; ++v) {
        if (only >= 0 && v != only) continue;
        auto d = drv_open(v);
        if (!d) continue;
        any_driver = true;
        DriverInfo* info = drv_info(*d);
        for (int i = 0; i < info->line_count; ++i) {
            const char* n = drv_line_name(*d, i);
            LineEntry* e = drv_line(*d, i);
            // Busy counts as connected here: whatever is not free does.
            const bool connected = e && e->state != LINE_FREE;
            // A number matches only a line that has a name; an entry with an empty name is passed
            // over.
            if (name == n) named.push_back({v, i, connected});
            else if (digits && *n && std::atoi(name.c_str()) == i) numbered.push_back({v, i, connected});
        }
    }
    // Numbers count only when no name matched: with a line called "2" somewhere, "2" means that
    // line and not the third line of a driver.
    std::vector<Match> pick = named.empty() ? numbered : named;
    if (pick.size() > 1) {
        std::vector<Match> connected;
        for (const Match& m : pick)
            if (m.connected) connected.push_back(m);
        // With two or more connected, or none, pick keeps all its matches, so the message below
        // can list each of them.
        if (connected.size() == 1) pick = connected;
    }
    if (pick.size() == 1) {
        // The search kept only numbers and let its drivers go, so the chosen one is opened again;
        // it may have ended in between, hence the test for null.
        out = drv_open(pick[0].vector);
        index = pick[0].line;
        return out ? "" : "the driver does not answer";
    }
    char buf[16];
    if (pick.size() > 1) {
        std::string where;
        for (const Match& m : pick) {
            std::snprintf(buf, sizeof buf, "%s0x%02x:%d", where.empty() ? "" : ", ", m.vector, m.line);
            where += buf;
        }
        return "\"" + name + "\" names several lines (" + where + "): give the line's number" +
               (only < 0 ? " and the driver with -i" : "");
    }
    // For only at -1 this prints "0xffffffff", which still fits in buf; the text is used only when
    // a vector was given.
    std::snprintf(buf, sizeof buf, "0x%02x", only);
    if (only >= 0) return any_driver ? "the driver at " + std::string(buf) + " has no line \"" + name + "\""
                                     : "no driver at " + std::string(buf);
    return "no line \"" + name + "\" on any driver (veldrv list shows them)";
}

// Text typed as UTF-8 into the line's character set.
bool encode_text(const std::string& text, const std::string& charset, std::string& out, std::string& why) {
    // UTF-8 text passes through byte for byte and is not checked for validity.
    if (charset.empty() || charset == "UTF-8" || charset == "utf-8") {
        out = text;
        return true;
    }
    iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        why = "the line's character set " + charset + " is unknown here";
        return false;
    }
    std::string in = text;
    // Everything goes through one iconv call, so the room is set up front: 3 bytes of input get
    // 28. Should a set need more, the call fails and the text is refused, not cut.
    out.assign(in.size() * 4 + 16, '\0');
    // iconv moves the pointers and counts it is given and wants a writable input pointer, so it
    // works on the copy.
    char* ip = in.data();
    size_t in_left = in.size();
    char* op = out.data();
    size_t out_left = out.size();
    const size_t r = iconv(cd, &ip, &in_left, &op, &out_left);
    iconv_close(cd);
    // out_left is the room not used: of 28 bytes with 25 left over, 3 are kept.
    out.resize(out.size() - out_left);
    // Any input left over refuses the whole text, so the caller never sends the part before the
    // bad character.
    if (r == static_cast<size_t>(-1) || in_left) {
        why = "the text has a character the line's set " + charset + " does not have (or is no UTF-8)";
        return false;
    }
    return true;
}

// The first word names the line, the others are text or keys. All bytes are built before the first
// write, so an unknown key or a character that cannot be converted sends nothing.
int cmd_send(int only, bool keys, int argc, char** argv) {
    if (argc < 2) return usage_error("send needs a line and the text (or with -k the keys) to send");
    std::unique_ptr<Driver> d;
    int line = -1;
    std::string err = find_line(only, argv[0], d, line);
    if (!err.empty()) {
        std::fprintf(stderr, "veldrv: %s\n", safe_text(err).c_str());
        return 1;
    }
    // The line's own options decide the bytes: profile and newline for keys, charset for text.
    const LineOptions o = drv_options(*d, line);
    std::string bytes;
    if (keys) {
        for (int i = 1; i < argc; ++i) {
            std::string k;
            if (!sendkey_bytes(argv[i], o.profile, o.newline, k)) {
                std::fprintf(stderr, "veldrv: unknown key \"%s\" (known: %s)\n", safe_text(argv[i]).c_str(),
                             sendkey_names());
                return CLI_USAGE_EXIT;
            }
            bytes += k;
        }
    } else {
        std::string text;
        // The words are joined by single blanks and nothing is added at the end: "ls" and "-l"
        // send "ls -l" without Enter, which takes a second call with -k.
        for (int i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + std::string(argv[i]);
        if (!encode_text(text, o.charset, bytes, err)) {
            std::fprintf(stderr, "veldrv: %s\n", err.c_str());
            return 1;
        }
    }
    for (size_t at = 0; at < bytes.size();) {
        // The count travels in 16 bits, so DRV_MAX_WRITE has to fit in a uint16_t.
        const size_t n = std::min<size_t>(bytes.size() - at, DRV_MAX_WRITE);
        DrvResult r = drv_call(*d, DRV_WRITE, static_cast<uint16_t>(line), 0, bytes.data() + at,
                               static_cast<uint16_t>(n));
        // An answer of 0 must end the loop as well, since at would not move and the same bytes
        // would be offered forever. What earlier rounds wrote stays sent.
        if (r.ax <= 0) {
            const int16_t code = r.ax == 0 ? static_cast<int16_t>(DRV_ERR_LOST) : r.bx;
            std::fprintf(stderr, "veldrv: line %s: %s\n", safe_text(drv_line_name(*d, line)).c_str(),
                         code == DRV_ERR_NOT_CONNECTED ? "not connected (velterm connects a line when it is shown)"
                         : code == DRV_ERR_LOST        ? "the line has ended (its program or host is gone)"
                                                       : ("error " + std::to_string(code)).c_str());
            return 1;
        }
        // Moves on by what the driver took, which may be less than offered: if it took 4 of 10
        // bytes, the next round starts at the fifth.
        at += static_cast<size_t>(r.ax);
    }
    return 0;
}

int cmd_log(int only, int argc, char** argv) {
    if (argc != 2) return usage_error("log needs a line and a file (or on, or off)");
    std::unique_ptr<Driver> d;
    int line = -1;
    std::string err = find_line(only, argv[0], d, line);
    if (!err.empty()) {
        std::fprintf(stderr, "veldrv: %s\n", safe_text(err).c_str());
        return 1;
    }
    std::string file = argv[1];
    int how = 0;
    // An empty file name with how at 0 asks for no log, which is why an empty argument is refused
    // below instead of being passed on. A file really called "off" can be given as "./off".
    if (file == "off") file.clear();
    else if (file == "on") how = 1;
    else if (file.empty()) return usage_error("log needs a file name (or on, or off)");
    // A name typed here means where veldrv runs, as any command's would;
    // one with % is the driver's to expand in its log directory.
    else if (file[0] != '/' && file.find('%') == std::string::npos) {
        // In /tmp, "a.log" becomes "/tmp/a.log". If the directory cannot be read, the name goes to
        // the driver as typed.
        std::string cwd(4096, '\0');
        if (getcwd(cwd.data(), cwd.size())) file = std::string(cwd.c_str()) + "/" + file;
    }
    std::string said;
    // said carries the log's path on success, empty when logging is off, and the reason when the
    // error is DRV_ERR_LOG.
    DrvResult r = drv_log(*d, line, how, file, &said);
    const std::string name = safe_text(drv_line_name(*d, line));
    if (r.ax != 0) {
        std::fprintf(stderr, "veldrv: line %s: %s\n", name.c_str(),
                     r.bx == DRV_ERR_LOG ? safe_text(said).c_str() : ("error " + std::to_string(r.bx)).c_str());
        return 1;
    }
    LineEntry* e = drv_line(*d, line);
    if (said.empty()) std::printf("line %s: no log\n", name.c_str());
    else if (e && e->state == LINE_FREE) std::printf("line %s: logs to %s from its next connect\n", name.c_str(),
                                                     safe_text(said).c_str());
    else std::printf("line %s: logs to %s\n", name.c_str(), safe_text(said).c_str());
    return 0;
}

// Each driver answers for itself: one that refuses its table is counted and the rest are still
// asked. Unlike stop, finding no driver is an error even when none was named.
int cmd_reload(int only) {
    int found = 0, refused = 0;
    for (int v = DRV_FIRST_VECTOR; v <= DRV_LAST_VECTOR; ++v) {
        if (only >= 0 && v != only) continue;
        auto d = drv_open(v);
        if (!d) continue;
        ++found;
        std::string said;
        DrvResult r = drv_reload(*d, &said);
        if (r.ax == 0) {
            std::printf("0x%02x: %s\n", v, safe_text(said).c_str());
            continue;
        }
        ++refused;
        // 1 means that the driver answered and turned the table down, with its reason in said;
        // other values are failures of the call, and bx has the code.
        if (r.ax == 1)
            std::fprintf(stderr, "veldrv: 0x%02x: the line table was not read again; the lines stay as they were:\n  %s\n",
                         v, said.c_str());
        else
            std::fprintf(stderr, "veldrv: 0x%02x: the driver did not answer (error %d)\n", v, r.bx);
    }
    if (!found) {
        if (only >= 0) std::fprintf(stderr, "veldrv: no driver at 0x%02x\n", only);
        else std::fprintf(stderr, "veldrv: no drivers\n");
        return 1;
    }
    return refused ? 1 : 0;
}

// Claims a vector: the given one, or the lowest free.
int claim(int want, int* got, std::string& err) {
    for (int v = DRV_FIRST_VECTOR; v <= DRV_LAST_VECTOR; ++v) {
        if (want >= 0 && v != want) continue;
        bool taken = false;
        int fd = lined_claim_socket(v, &taken, err);
        if (fd >= 0) {
            *got = v;
            return fd;
        }
        // Only a taken vector lets the search go on. Any other failure ends it with the text
        // lined_claim_socket left in err.
        if (!taken) return -1;
        if (want >= 0) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "interrupt 0x%02x is taken by a running driver", v);
            err = buf;
            return -1;
        }
    }
    // The loop runs out only when no vector was asked for, since parse_vector admits none outside
    // the range.
    err = "every interrupt from 0x60 to 0x7f is taken";
    return -1;
}

// Claims the vector, creates the record and listens; "" when ready.
std::string set_up(const DriverConf& conf, int want, int* vector, int* listen_fd, Record& rec) {
    std::string err;
    // The claim comes first, so the record is created only for a vector this process holds, and
    // listen comes last, so no client can connect before the record is there.
    int fd = claim(want, vector, err);
    if (fd < 0) return err;
    std::string rec_path = drv_record_path(*vector);
    err = record_create(rec_path, conf, *vector, rec);
    if (!err.empty()) {
        close(fd);
        // Closing a bound socket leaves its name in the file system, so the path is removed as
        // well.
        unlink(drv_socket_path(*vector).c_str());
        return err;
    }
    if (listen(fd, 64) != 0) {
        // The text is made before the clean-up calls, which may change errno.
        err = std::string("listen: ") + std::strerror(errno);
        close(fd);
        unlink(drv_socket_path(*vector).c_str());
        unlink(rec_path.c_str());
        record_unmap(rec);
        return err;
    }
    *listen_fd = fd;
    return {};
}

// The table is loaded and the run directory checked before any fork, while errors can still go
// straight to the user's terminal. With -f this process serves the lines itself; otherwise a
// twice-forked child does, and the parent only passes on its report.
int cmd_start(int want, const std::string& table, bool foreground) {
    lined_log_open(foreground);
    // Absolute: the daemon works from "/" and reads the table again at SIGHUP.
    std::string conf_path = table;
    // If the path cannot be resolved it stays as typed, and conf_load then reports the failure.
    // The result of realpath is allocated and must be freed.
    if (char* real = realpath(table.c_str(), nullptr)) {
        conf_path = real;
        free(real);
    }
    DriverConf conf;
    std::string err = conf_load(conf_path, conf);
    if (!err.empty()) {
        std::fprintf(stderr, "veldrv: %s\n", err.c_str());
        return 1;
    }
    if (run_dir().empty()) {
        std::string why = run_dir_problem();
        if (why.empty()) why = "the rendezvous directory is missing or not private to this user";
        std::fprintf(stderr, "veldrv: %s\n", safe_text(why).c_str());
        return 1;
    }
    int vector = 0, listen_fd = -1;
    Record rec;
    if (foreground) {
        err = set_up(conf, want, &vector, &listen_fd, rec);
        if (!err.empty()) {
            std::fprintf(stderr, "veldrv: %s\n", err.c_str());
            return 1;
        }
        lined_log(LOG_NOTICE, "started at 0x%02x with the line table %s (%zu lines)", vector, conf_path.c_str(),
                  conf.lines.size());
        std::printf("0x%02x\n", vector);
        // lined_serve comes next and does not return while the driver runs, so without the flush a
        // script reading through a pipe would not see the vector.
        std::fflush(stdout);
        int r = lined_serve(listen_fd, rec, conf, conf_path, vector, drv_record_path(vector), drv_socket_path(vector));
        record_unmap(rec);
        return r;
    }
    // The parent waits for the daemon's word: the vector, or why it failed.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("veldrv: pipe");
        return 1;
    }
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("veldrv: fork");
        return 1;
    }
    if (pid > 0) {
        // The parent's own write end must go first: read reports the end only when no write end is
        // open, and the loop below would otherwise wait forever.
        close(ready[1]);
        std::string word;
        char buf[256];
        ssize_t n;
        // Reads up to the end of the pipe, as the word may come in pieces. A child that dies early
        // closes the pipe too, which leaves word empty.
        while ((n = read(ready[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) word.append(buf, static_cast<size_t>(n));
        close(ready[0]);
        waitpid(pid, nullptr, 0);  // the intermediate child ends at once
        // "ok 0x60" prints "0x60" on standard output; the table's path goes to standard error, so
        // a script that captures the output gets the number alone.
        if (word.rfind("ok ", 0) == 0) {
            std::fprintf(stderr, "veldrv: line table %s\n", conf_path.c_str());
            std::printf("%s\n", word.substr(3).c_str());
            return 0;
        }
        std::fprintf(stderr, "veldrv: %s\n", word.empty() ? "the driver did not start" : word.c_str());
        return 1;
    }
    close(ready[0]);
    // Starts a session without a controlling terminal. It works only in a process that leads no
    // group, which a freshly forked child does not.
    setsid();
    // A failed fork returns -1 and exits here too; the pipe then closes without a word and the
    // parent reports that the driver did not start.
    if (fork() != 0) _exit(0);  // no terminal can come back to the daemon
    if (chdir("/") != 0) {}
    // Must follow the last fork: listen records the calling process as the socket's peer, and stop
    // later signals the pid that driver_pid reads from there.
    err = set_up(conf, want, &vector, &listen_fd, rec);
    std::string word;
    if (err.empty()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "ok 0x%02x", vector);
        word = buf;
    } else {
        word = err;
    }
    if (write(ready[1], word.data(), word.size()) < 0) {}
    // Ends the parent's wait. Left open, it would keep the start command hanging for as long as
    // the driver runs.
    close(ready[1]);
    if (!err.empty()) _exit(1);
    lined_log(LOG_NOTICE, "started at 0x%02x with the line table %s (%zu lines)", vector, conf_path.c_str(),
              conf.lines.size());
    // Done only after the report, and standard error stays usable until then. If one of the three
    // was closed at the start, open may return that very number, so null is closed only when it is
    // above 2.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
    }
    int r = lined_serve(listen_fd, rec, conf, conf_path, vector, drv_record_path(vector), drv_socket_path(vector));
    record_unmap(rec);
    // _exit skips destructors and exit handlers and does not flush stdio buffers inherited over
    // the forks, so whatever must be released is released before it.
    _exit(r);
}

void close_inherited() {
#ifdef SYS_close_range
    // Closes 3 and everything above in one call. On a kernel without it the call fails and the
    // loop below does the work.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    // sysconf gives -1 when there is no fixed limit; 1024 then bounds the loop.
    const long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
}

// The daemon works from "/" and its programs from their home directory, so
// a directory the user named relative to where veldrv was started is made
// absolute first.
void anchor_relative_dirs() {
    for (const char* name : {"VELOR", "VELOR_RUN", "VELOR_SPOOL"}) {
        const char* v = getenv(name);
        // Unset, empty and absolute values stay as they are.
        if (!v || !*v || v[0] == '/') continue;
        std::string cwd(4096, '\0');
        if (!getcwd(cwd.data(), cwd.size())) continue;
        // Cuts the buffer to the path's length. With its zero bytes left in, c_str below would end
        // at the first one and lose the "/" and the name after it.
        cwd.resize(std::strlen(cwd.c_str()));
        setenv(name, (cwd + "/" + v).c_str(), 1);
    }
}

// Both parsing passes fill the same object. A vector of -1 means none was given, and an empty
// conf_path asks for the default table.
struct VeldrvArgs {
    bool help = false, version = false, foreground = false, keys = false;
    int vector = -1;
    std::string conf_path;
};

// Parses the options that `command` ("*" before the command word) takes,
// from optind on; -1 when all is well, else the exit code.
int parse_options(int argc, char** argv, const std::string& command, VeldrvArgs& a) {
    std::vector<option> longs;
    // '+' stops at the first word that is no option, so the command word and the text for send
    // stay in place; ':' makes a missing value come back as ':' instead of '?'. For start the
    // string grows to "+:hi:c:f".
    std::string shorts = "+:";
    for (const VeldrvOption& o : veldrv_options) {
        if (!takes(o, command)) continue;
        longs.push_back(o.opt);
        shorts += static_cast<char>(o.opt.val);
        if (o.opt.has_arg == required_argument) shorts += ':';
    }
    // getopt_long finds the end of the table by this all-zero entry.
    longs.push_back({nullptr, 0, nullptr, 0});
    // getopt prints nothing itself; the default case below reports the error.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1) {
        switch (c) {
        case 'h': a.help = true; break;
        case 'V': a.version = true; break;
        case 'f': a.foreground = true; break;
        case 'k': a.keys = true; break;
        case 'c': a.conf_path = optarg; break;
        case 'i':
            a.vector = parse_vector(optarg);
            if (a.vector < 0) {
                std::string what = std::string("bad interrupt number \"") + optarg + "\" (0x60..0x7f)";
                return usage_error(what.c_str());
            }
            break;
        default:
            cli_report_bad_option("veldrv", c, argv);
            return CLI_USAGE_EXIT;
        }
    }
    return -1;
}

}  // namespace

int lined_main(int argc, char** argv) {
    // A daemon keeps no descriptor of whoever started it but the three
    // standard ones: an inherited pipe or socket would stay open for as
    // long as the lines do.
    close_inherited();
    // Has to run before cmd_start looks up any directory and before the daemon moves to "/".
    anchor_relative_dirs();
    VeldrvArgs a;
    optind = 1;
    if (int r = parse_options(argc, argv, "*", a); r >= 0) return r;
    if (a.version) {
        cli_print_version("veldrv");
        return 0;
    }
    if (a.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (optind >= argc) return usage_error("a command is needed: start, stop, list, send, log or reload");
    const std::string cmd = argv[optind];
    if (cmd != "start" && cmd != "stop" && cmd != "list" && cmd != "send" && cmd != "log" && cmd != "reload")
        return usage_error(("unknown command \"" + cmd + "\"").c_str());
    // The command's options follow its word.
    argv += optind;
    // The command word now sits at index 0, where getopt skips it like a program name. For "veldrv
    // send -k l Enter" argc drops from 5 to 4, optind ends at 2, and cmd_send gets "l" and
    // "Enter".
    argc -= optind;
    // getopt goes on from optind, so it is set back for the shortened argument list.
    optind = 1;
    if (int r = parse_options(argc, argv, cmd, a); r >= 0) return r;
    if (a.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    // send and log take words of their own and come before the check that refuses leftover
    // arguments for the other commands.
    if (cmd == "send") return cmd_send(a.vector, a.keys, argc - optind, argv + optind);
    if (cmd == "log") return cmd_log(a.vector, argc - optind, argv + optind);
    if (optind < argc) return usage_error(("unexpected argument \"" + std::string(argv[optind]) + "\"").c_str());
    if (cmd == "reload") return cmd_reload(a.vector);
    if (cmd == "start") {
        if (a.conf_path.empty()) a.conf_path = velor_file("lines.conf");
        return cmd_start(a.vector, a.conf_path, a.foreground);
    }
    if (cmd == "stop") return cmd_stop(a.vector);
    return cmd_list();
}
