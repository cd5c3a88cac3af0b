// The local command at the PC: the request velterm takes (ESC [ v, the
// words, NUL), the start of a transfer tool with its greeting, velterm's
// reply when the tool has ended, a cancelled transfer, and the report.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "velhost.h"

namespace {

constexpr size_t COMMAND_LIMIT = 129;
constexpr size_t ARGUMENT_LIMIT = 17;
constexpr int FIRST_SIGN_MS = 2000;  // velterm answers a request well within this
// For velterm's reply after a cancel: the tool ends on the abort, but only
// once it has read what is still on the line before it, which on a busy PC
// takes a while. Leaving earlier would put the reply on the host's screen.
constexpr int CANCEL_WAIT_MS = 30000;

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

bool pc_command_fits(const std::vector<std::string>& words, std::string* command) {
    std::string c;
    for (const std::string& w : words) {
        if (w.empty()) {
            fprintf(stderr, "velhost: an empty word cannot be passed to the PC\n");
            return false;
        }
        for (char ch : w)
            if (is_blank(ch) || ch == '\0') {
                fprintf(stderr, "velhost: '%s': a word with blanks cannot be passed to the PC\n", w.c_str());
                return false;
            }
        if (!c.empty()) c += ' ';
        c += w;
    }
    if (words.size() > ARGUMENT_LIMIT) {
        fprintf(stderr, "velhost: at most %zu words can be passed to the PC\n", ARGUMENT_LIMIT);
        return false;
    }
    if (c.size() > COMMAND_LIMIT) {
        fprintf(stderr, "velhost: the PC command is longer than %zu characters\n", COMMAND_LIMIT);
        return false;
    }
    *command = c;
    return true;
}

namespace {

bool profile_by_term() {
    const char* p = getenv("VELOR_PROFILE");
    return !(p && (strcmp(p, "classic") == 0 || strcmp(p, "xterm") == 0));
}

}  // namespace

bool pc_xterm_line() {
    const char* p = getenv("VELOR_PROFILE");
    if (p && strcmp(p, "classic") == 0) return false;
    if (p && strcmp(p, "xterm") == 0) return true;
    const char* t = getenv("TERM");
    return !(t && strncmp(t, "velterm", 7) == 0);
}

void pc_request(const std::string& command, int wait_ms) {
    std::string req;
    if (pc_xterm_line()) {
        // ESC _ velor;command;WAIT;TEXT ESC \ : bounded, and dropped by
        // any terminal that does not know it.
        const int wait_s = wait_ms <= 0 ? 0 : (wait_ms + 999) / 1000;
        req = "\x1b_velor;command;" + std::to_string(wait_s > 3600 ? 3600 : wait_s) + ";" + command + "\x1b\\";
    } else {
        req = "\x1b[v" + command;
        req.push_back('\0');
    }
    line_write(std::vector<uint8_t>(req.begin(), req.end()));
}

std::vector<uint8_t> pc_status_request(const std::string& text) {
    std::string req;
    if (pc_xterm_line()) {
        req = "\x1b_velor;status;";
        // Only printable text is a request there.
        for (char c : text) req.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
        req += "\x1b\\";
    } else {
        req = "\x1b[w" + text;
        req.push_back('\0');
    }
    return std::vector<uint8_t>(req.begin(), req.end());
}

Packet pc_start(const std::string& command, int wait_ms, bool damaged_greets) {
    pc_request(command, wait_ms);
    const uint64_t start = now_ms();
    bool said = false;
    Packet g;
    for (int retries = 0;;) {
        const uint64_t elapsed = now_ms() - start;
        if (elapsed >= static_cast<uint64_t>(wait_ms)) {
            g.type = PKT_TIMEOUT;
            break;
        }
        int slice = static_cast<int>(wait_ms - elapsed);
        if (!said && slice > FIRST_SIGN_MS) slice = FIRST_SIGN_MS;
        g = line_receive(slice);
        if (g.type == PKT_TIMEOUT && !said && now_ms() - start < static_cast<uint64_t>(wait_ms)) {
            // velterm may be asking its user first; but outside velterm
            // nobody will ever answer.
            said = true;
            tty_restore();
            fprintf(stderr, "velhost: no answer from velterm yet; is this shell on a line shown in velterm? "
                            "(waiting; Ctrl-C gives up)\r\n");
            if (profile_by_term())
                fprintf(stderr, "velhost: asked as on %s line, by TERM; VELOR_PROFILE=%s asks as on %s one\r\n",
                        pc_xterm_line() ? "an xterm" : "a classic", pc_xterm_line() ? "classic" : "xterm",
                        pc_xterm_line() ? "a classic" : "an xterm");
            tty_raw();
            continue;
        }
        if (g.type == PKT_RETRY && g.damaged && damaged_greets) {
            // Only the greeting comes before velhost speaks; one of this
            // system's tools hears its frames resent as need be.
            g.type = PKT_ACK;
            g.damaged = false;
            g.len = 0;
            break;
        }
        if (g.type == PKT_RETRY && ++retries <= PROTO_MAX_RESENDS) continue;
        break;
    }
    // A tool of this system's offers frames that no shell acts on should
    // they reach one (this end gone): taken.
    if (g.type == PKT_ACK && g.checked && g.text() == PROTO_SAFE_OFFER) proto_safe_frames = true;
    if (said && g.type == PKT_TIMEOUT) {
        // What the terminal showed of the request is cleared.
        fputs("\r\033[K", stdout);
        fflush(stdout);
    }
    return g;
}

int pc_wait_reply(int ms, bool* nostart) {
    for (;;) {
        Packet p = line_receive(ms);
        if (p.type == PKT_TIMEOUT || p.type == PKT_CANCEL) return -1;
        if (is_reply(p)) {
            *nostart = p.type == PKT_NOSTART;
            return p.data[0];
        }
    }
}

void pc_report_reply(int code, bool nostart, const char* tool) {
    if (code < 0) fprintf(stderr, "velhost: no answer from velterm\n");
    // velterm answers a request its user or the line's commands= option
    // refused as a start that was not permitted.
    else if (nostart && code == EPERM)
        fprintf(stderr, "velhost: the PC refused to start %s (velterm asked its user, or the line has commands=none)\n", tool);
    else if (nostart) fprintf(stderr, "velhost: %s could not be started on the PC: %s\n", tool, strerror(code));
    else if (code != 0) fprintf(stderr, "velhost: %s on the PC ended with exit code %d\n", tool, code);
}

void pc_cancel(const char* tool, bool started) {
    line_cancelled = 0;
    if (!started) {
        // Nothing answered the request (outside velterm, or its user not
        // asked yet): nobody to tell, nothing to wait for.
        tty_restore();
        fprintf(stderr, "\r\nvelhost: cancelled before %s started on the PC\n", tool);
        exit(1);
    }
    send_text(PKT_ABORT, "cancelled on the host");
    // The tool's last frames and velterm's reply stay off the screen; a
    // second interrupt stops the wait.
    bool nostart = false;
    const bool ended = line_scan_reply(&nostart, CANCEL_WAIT_MS) >= 0;
    tty_restore();
    if (ended) fprintf(stderr, "velhost: cancelled; %s on the PC stopped\n", tool);
    else fprintf(stderr, "velhost: cancelled; %s on the PC was told to stop\n", tool);
    exit(1);
}

int pc_finish(const std::vector<std::string>& outcome, int pc_code, bool pc_nostart, const char* tool, bool all_ok) {
    tty_restore();
    for (const std::string& line : outcome) fprintf(stderr, "%s\n", line.c_str());
    if (pc_code != 0) {
        pc_report_reply(pc_code, pc_nostart, tool);
        all_ok = false;
    }
    fprintf(stderr, "velhost: %s\n", all_ok ? "every file arrived" : "the transfer failed");
    return all_ok ? 0 : 1;
}

int tool_window(const Options& o, ToolKind kind) {
    if (kind == TOOL_PLACED) return o.window ? o.window : PROTO_WIDE_WINDOW;
    const int w = o.window ? o.window : kind == TOOL_OWN ? PROTO_MAX_WINDOW : 1;
    return w < PROTO_MAX_WINDOW ? w : PROTO_MAX_WINDOW;
}

std::vector<std::string> tool_options(const Options& o, ToolKind kind) {
    std::vector<std::string> words;
    if (kind == TOOL_CLASSIC) return words;
    if (kind == TOOL_PLACED) words.push_back("-P");
    words.push_back("-w" + std::to_string(tool_window(o, kind)));
    words.push_back("-c");
    words.push_back("-x" + std::to_string(o.packet_size ? o.packet_size : PROTO_BIG_DATA));
    return words;
}
