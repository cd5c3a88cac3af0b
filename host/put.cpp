// velhost put: host files to the PC, through velrecv.
//
// With velrecv of this system (it takes -w and -c) the data packets go in a
// window with numbered answers (go-back-N, see README.md), every file is
// followed by its size and digest, and the header carries the file's
// permissions. Any other receiver gets the protocol as it stands: one
// packet at a time, or a window of unnumbered answers with -W.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "velhost.h"

namespace {

// A file's bytes read in large blocks, and the digest of those taken.
struct FileBytes {
    int fd = -1;
    std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16);
    size_t pos = 0, len = 0;
    bool ended = false, error = false;
    int error_number = 0;
    uint32_t crc = 0;
    unsigned long long taken = 0;
    // At least `want` bytes ready at buf + pos unless the file ends first;
    // gives how many are ready.
    size_t fill(size_t want) {
        if (len - pos >= want || ended) return len - pos;
        memmove(buf.data(), buf.data() + pos, len - pos);
        len -= pos;
        pos = 0;
        while (len < want && !ended) {
            ssize_t n = read(fd, buf.data() + len, buf.size() - len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ended = true;
                error = n < 0;
                error_number = errno;
                break;
            }
            len += static_cast<size_t>(n);
        }
        return len - pos;
    }
};

// Runs the engine's sender, with the file's data packets when `in` is
// given, until all it holds is answered. Every answer already read is taken
// before more packets go, so a window's frames leave in a few large
// writes. Gives PKT_ACK (the control packet's answer, with its text) when
// all went, else the packet that ended it: PKT_TIMEOUT when the PC is
// silent past all resends, PKT_RETRY when a packet was never taken,
// PKT_REFUSE on a read error, PKT_CANCEL when the user asked to stop.
Packet run_sender(ProtoSender& s, FileBytes* in) {
    const size_t packet = static_cast<size_t>(s.checked ? s.packet_size : PROTO_MAX_DATA);
    bool ended = in == nullptr;
    Packet answer;
    answer.type = PKT_ACK;
    for (;;) {
        line_queue(s.out);
        while (!ended && proto_send_room(s) && (s.flight.empty() || !line_input_waiting())) {
            // One byte more than a packet takes tells a full last packet
            // from one with more to come.
            const size_t ready = in->fill(packet + 1);
            if (in->error) {
                ended = true;
                break;
            }
            const uint8_t* d = in->buf.data() + in->pos;
            const size_t took = proto_send_data(s, d, ready, now_ms());
            in->crc = proto_crc32c(in->crc, d, took);
            in->taken += took;
            in->pos += took;
            ended = took == ready;
            line_queue(s.out);
        }
        line_flush_answers();
        if (ended && proto_send_idle(s)) {
            if (in && in->error) answer.type = PKT_REFUSE;
            return answer;
        }
        const uint64_t now = now_ms(), due = proto_send_due(s);
        const bool control = !s.flight.empty() && s.flight.front().control;
        Packet p = line_receive(due > now ? static_cast<int>(due - now) : 1);
        if (p.type == PKT_CANCEL) return p;
        if (p.type == PKT_TIMEOUT && line_closed) return p;
        const int r = p.type == PKT_TIMEOUT ? proto_send_timeout(s, now_ms()) : proto_send_answer(s, p, now_ms());
        line_queue(s.out);
        if (r == PS_GONE) p.type = PKT_TIMEOUT;
        if (r != PS_GOING) return p;
        if (control && p.type == PKT_ACK) answer = p;
    }
}

// A control packet alone, resent as need be.
Packet exchange(ProtoSender& s, uint8_t type, const std::string& data) {
    proto_send_control(s, type, reinterpret_cast<const uint8_t*>(data.data()), data.size(), now_ms());
    return run_sender(s, nullptr);
}

// velrecv's acknowledgement of a header may offer to resume: after the
// path, the bytes it kept and their CRC-32C. The file goes on from there
// when its first bytes agree, else from its start. Gives where the data
// begins (in.crc and in.taken cover the bytes before it).
uint64_t resume_offer(const Packet& a, FileBytes& in) {
    uint64_t have = 0;
    uint32_t want = 0;
    if (!proto_parse_resume(a.data, a.len, &have, &want)) return 0;
    uint32_t crc = 0;
    uint64_t got = 0;
    while (got < have) {
        const size_t ready = in.fill(1 << 16);
        if (ready == 0) break;
        const size_t n = static_cast<size_t>(have - got < ready ? have - got : ready);
        crc = proto_crc32c(crc, in.buf.data() + in.pos, n);
        in.pos += n;
        got += n;
    }
    if (got == have && crc == want && !in.error) {
        in.crc = crc;
        in.taken = have;
        return have;
    }
    lseek(in.fd, 0, SEEK_SET);
    in.pos = in.len = 0;
    in.ended = in.error = false;
    return 0;
}

std::string mode_text(mode_t m) {
    char buf[8];
    snprintf(buf, sizeof buf, "%o", static_cast<unsigned>(m & 0777));
    return buf;
}

// Starts velrecv, with the window, the check and checked frames when it
// takes them.
Packet start_receiver(const Options& o, ToolKind* kind) {
    for (ToolKind ask : {TOOL_PLACED, TOOL_OWN, TOOL_CLASSIC}) {
        std::vector<std::string> words{"velrecv", "-d"};
        for (const std::string& w : tool_options(o, ask)) words.push_back(w);
        if (o.verbose) words.push_back("-v");
        words.push_back(o.pc_dir);
        std::string command;
        if (!pc_command_fits(words, &command)) exit(2);
        Packet g = pc_start(command, PC_GREETING_WAIT_MS, ask != TOOL_CLASSIC);
        *kind = ask;
        // A velrecv that does not know the options ends at once with a
        // usage error: ask again with fewer.
        if (ask != TOOL_CLASSIC && g.type == PKT_END && g.data[0] != 0) continue;
        return g;
    }
    Packet none;
    none.type = PKT_TIMEOUT;
    return none;
}

}  // namespace

int cmd_put(const Options& o) {
    for (const std::string& f : o.files)
        if (base_of(f).empty() || base_of(f) == "/" || base_of(f) == "." || base_of(f) == "..") {
            fprintf(stderr, "velhost: %s: names no file\n", f.c_str());
            return 2;
        }
    // A file that cannot be read is said before anything starts on the PC.
    bool any = false;
    for (const std::string& f : o.files) {
        struct stat st {};
        if (stat(f.c_str(), &st) != 0) fprintf(stderr, "velhost: %s: %s\n", f.c_str(), strerror(errno));
        else if (!S_ISREG(st.st_mode)) fprintf(stderr, "velhost: %s: not a regular file\n", f.c_str());
        else if (access(f.c_str(), R_OK) != 0) fprintf(stderr, "velhost: %s: %s\n", f.c_str(), strerror(errno));
        else any = true;
    }
    if (!any) return 1;

    tty_raw();
    ToolKind kind = TOOL_CLASSIC;
    Packet g = start_receiver(o, &kind);
    const bool own = kind != TOOL_CLASSIC;
    if (g.type == PKT_CANCEL) pc_cancel("velrecv", false);
    if (g.type != PKT_ACK) {
        bool nostart = g.type == PKT_NOSTART;
        int code = is_reply(g) ? g.data[0] : -1;
        if (g.type == PKT_ABORT) {
            std::string why = g.text();
            line_reply_next();
            code = pc_wait_reply(o.wait, &nostart);
            tty_restore();
            fprintf(stderr, "velhost: velrecv on the PC gave up: %s\n", why.empty() ? "no reason given" : why.c_str());
            return 1;
        }
        tty_restore();
        if (g.type == PKT_TIMEOUT) fprintf(stderr, "velhost: velrecv did not answer: no velterm on this line?\n");
        else pc_report_reply(code, nostart, "velrecv");
        return 1;
    }

    ProtoSender s;
    s.numbered = own;
    s.checked = line_checked = own;
    s.window = tool_window(o, kind);
    s.placed = kind == TOOL_PLACED;
    s.packet_size = own ? (o.packet_size ? o.packet_size : PROTO_BIG_DATA)
                        : (o.packet_size && o.packet_size < PROTO_MAX_DATA ? o.packet_size : PROTO_MAX_DATA);
    s.wait_ms = s.overdue_cap_ms = o.wait;
    s.drain_late = true;
    std::vector<std::string> outcome;
    bool all_ok = true;
    bool over = false;         // the transfer as a whole has ended
    bool ended_by_pc = false;  // velterm's reply has already come
    int pc_code = -1;
    bool pc_nostart = false;

    for (const std::string& path : o.files) {
        if (over) {
            outcome.push_back(path + ": not sent");
            all_ok = false;
            continue;
        }
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            outcome.push_back(path + ": " + (fd < 0 ? strerror(errno) : "not a regular file") + ", skipped");
            all_ok = false;
            if (fd >= 0) close(fd);
            continue;
        }
        std::string header;
        header += static_cast<char>(o.text ? 1 : 0);
        header += static_cast<char>(access(path.c_str(), W_OK) == 0 ? 1 : 0);
        header += base_of(path);
        header += '\0';
        header += std::to_string(static_cast<long long>(st.st_size));
        header += '\0';
        if (own) {
            header += mode_text(st.st_mode);
            header += '\0';
            // The time: a part velrecv kept of this very file is matched
            // by size and time, and offered for a resume.
            if (!o.text) {
                header += std::to_string(static_cast<long long>(st.st_mtime));
                header += '\0';
            }
        }
        size_t escaped = 0;
        for (unsigned char c : header) escaped += proto_needs_escape(c) ? 2 : 1;
        if (escaped > PROTO_MAX_DATA) {
            outcome.push_back(path + ": name too long, skipped");
            all_ok = false;
            close(fd);
            continue;
        }
        proto_send_begin(s, now_ms());
        Packet a = exchange(s, PKT_FILE, header);
        std::string where = own && a.type == PKT_ACK ? a.text() : std::string();
        std::string result, resumed;
        long long sent = 0;
        FileBytes in;
        if (a.type == PKT_ACK) {
            in.fd = fd;
            const uint64_t from = own && !o.text ? resume_offer(a, in) : 0;
            if (from) resumed = path + ": resumed after " + std::to_string(from) + " bytes";
            proto_send_begin(s, now_ms(), from);
            const uint64_t before = s.acked_bytes;
            a = run_sender(s, &in);
            sent = static_cast<long long>(s.acked_bytes - before + from);
            if (a.type == PKT_CANCEL) pc_cancel("velrecv");
            if (in.error) {
                // The PC keeps nothing of it; tell it the file is not whole.
                send_text(PKT_REFUSE, "read error on the host");
                line_receive(o.wait);
                result = path + ": cannot read it: " + strerror(in.error_number) + "; not kept on the PC";
                a.type = PKT_REFUSE;
            } else if (a.type == PKT_ACK && own) {
                a = exchange(s, PKT_CHECK, proto_check_text(in.taken, in.crc));
                if (a.type == PKT_CANCEL) pc_cancel("velrecv");
                if (a.type == PKT_REFUSE) {
                    result = path + ": arrived damaged on the PC, not kept";
                }
            }
            if (a.type == PKT_ACK) {
                if (o.text || sent == static_cast<long long>(st.st_size)) {
                    result = path + ": sent, " + std::to_string(sent) + " bytes" +
                             (where.empty() ? std::string() : ", to " + where + " on the PC") +
                             (resumed.empty() ? std::string() : " (" + resumed.substr(path.size() + 2) + ")");
                } else {
                    result = path + ": changed while it was sent";
                    all_ok = false;
                }
            }
        } else if (a.type == PKT_CANCEL) {
            pc_cancel("velrecv");
        }
        close(fd);
        if (a.type == PKT_ACK) {
            outcome.push_back(result);
            continue;
        }
        all_ok = false;
        if (!result.empty()) {
            outcome.push_back(result);
        } else if (a.type == PKT_REFUSE) {
            std::string why = a.text();
            outcome.push_back(path + ": refused by the PC" + (why.empty() ? "" : ": " + why));
        } else if (a.type == PKT_ABORT) {
            outcome.push_back(path + ": velrecv on the PC gave up" + (a.text().empty() ? "" : ": " + a.text()));
            over = true;
        } else if (is_reply(a)) {
            outcome.push_back(path + ": velrecv ended on the PC");
            ended_by_pc = true;
            pc_code = a.data[0];
            pc_nostart = a.type == PKT_NOSTART;
            over = true;
        } else {
            outcome.push_back(path + ": the PC does not answer");
            send_packet(PKT_ABORT);
            over = true;
        }
    }

    if (!ended_by_pc) {
        // velterm's reply is a classic frame sent once: on a faulty line it
        // may come damaged. Between own programs each file's check already
        // told how it went, so a damaged frame and then quiet end it.
        bool damaged = false;
        line_reply_next();
        for (int sends = 0; sends <= PROTO_MAX_RESENDS && pc_code < 0 && !line_closed && !damaged; ++sends) {
            send_packet(PKT_END);
            for (;;) {
                Packet p = line_receive(damaged && o.wait > 1000 ? 1000 : o.wait);
                if (p.type == PKT_TIMEOUT || p.type == PKT_CANCEL) break;
                if (p.damaged && own) damaged = true;
                if (is_reply(p)) {
                    pc_code = p.data[0];
                    pc_nostart = p.type == PKT_NOSTART;
                    break;
                }
            }
        }
        if (pc_code < 0 && damaged) {
            pc_code = 0;
            outcome.push_back("velhost: velterm's reply came damaged; the checks above tell how the files went");
        }
    }
    if (all_ok && !o.pc_dir_given && !own)
        outcome.push_back("velhost: the files are in velterm's current directory on the PC");
    return pc_finish(outcome, pc_code, pc_nostart, "velrecv", all_ok);
}
