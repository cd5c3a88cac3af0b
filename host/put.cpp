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
    uint8_t buf[65536];
    size_t pos = 0, len = 0;
    bool ended = false, error = false;
    int error_number = 0;
    uint32_t crc = 0;
    unsigned long long taken = 0;
    // At least `want` bytes ready at buf + pos unless the file ends first;
    // gives how many are ready.
    size_t fill(size_t want) {
        if (len - pos >= want || ended) return len - pos;
        memmove(buf, buf + pos, len - pos);
        len -= pos;
        pos = 0;
        while (len < want && !ended) {
            ssize_t n = read(fd, buf + len, sizeof buf - len);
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
    int peek() { return fill(1) > 0 ? buf[pos] : -1; }
    // The next data packet's frame: as many bytes as fit `packet_size`
    // escaped bytes.
    void frame(uint8_t seq, int packet_size, uint8_t* f, size_t* size, size_t* bytes) {
        const size_t ready = fill(MAX_DATA);
        const size_t took = frame_data(seq, buf + pos, ready, packet_size, f, size);
        crc = frame_crc32c(crc, buf + pos, took);
        taken += took;
        pos += took;
        *bytes = took;
    }
};

struct Sender {
    int wait;
    uint8_t seq_counter = 1;

    uint8_t next_seq() {
        if (seq_counter >= 128) seq_counter = 1;
        return seq_counter++;
    }
    // Sends a packet and waits for its answer, sending it again after
    // silence or a damaged answer, at most three times more.
    Packet exchange(uint8_t type, const uint8_t* d, size_t n) {
        const uint8_t seq = type == PKT_DATA ? next_seq() : 0;
        const std::vector<uint8_t> f = frame_make(type, seq, d, n);
        return exchange_frame(f.data(), f.size());
    }
    // waited_out: the frame has gone before and its answer did not come.
    Packet exchange_frame(const uint8_t* frame, size_t size, bool waited_out = false) {
        Packet p;
        bool timed_out = waited_out;
        for (int sends = 0; sends <= MAX_RESENDS; ++sends) {
            line_write(frame, size);
            p = line_receive(wait);
            if (p.type == PKT_CANCEL) return p;
            if (p.type == PKT_TIMEOUT) timed_out = true;
            if (p.type != PKT_RETRY && p.type != PKT_TIMEOUT) break;
            if (line_closed) return p;
        }
        if (timed_out && p.type == PKT_ACK) {
            Packet late = drain();
            if (late.type != PKT_TIMEOUT) return late;
        }
        return p;
    }
    // The answer that did not come in time may still come, and unnumbered
    // answers carry no number: one taken for the next packet's would let a
    // lost packet pass. Lets late answers arrive and drops them; gives the
    // first packet that is no acknowledgement, refusal or damaged frame, or
    // PKT_TIMEOUT once the line is quiet.
    Packet drain() {
        for (;;) {
            Packet late = line_receive(wait);
            if (late.type == PKT_TIMEOUT) return late;
            if (late.type != PKT_ACK && late.type != PKT_RETRY && late.type != PKT_REFUSE) return late;
        }
    }
};

struct DataPacket {
    uint8_t frame[MAX_FRAME];
    size_t size;
    size_t bytes;
    uint8_t seq;
    bool alone;
    uint64_t sent_at;  // 0: sent again, its answer times no round trip
};

// Unnumbered answers (a receiver that was not told of the window): they
// pair with packets in order while nothing is lost. A packet that the
// receiver would take whatever came before it goes alone: the first of a
// file (any number is taken then) and number 1 (after 127, a later number
// looks like a repeat). Anything but an acknowledgement stops the window:
// the line is left to go quiet, and the packets not yet acknowledged go
// again one by one.
Packet send_data_unnumbered(Sender& s, FileBytes& in, int packet_size, int window, long long* sent) {
    std::deque<DataPacket> flight;
    bool first = true, ended = false;
    Packet a;
    a.type = PKT_ACK;
    for (;;) {
        while (!ended && !in.error && flight.size() < static_cast<size_t>(window)) {
            if (!flight.empty() && flight.front().alone) break;
            const bool alone = first || s.seq_counter >= 128;
            if (alone && !flight.empty()) break;
            DataPacket d{};
            d.seq = s.seq_counter >= 128 ? 1 : s.seq_counter;
            in.frame(d.seq, packet_size, d.frame, &d.size, &d.bytes);
            if (in.error) break;
            s.next_seq();
            first = false;
            d.alone = alone;
            flight.push_back(d);
            line_write(d.frame, d.size);
            if (in.peek() < 0) ended = true;
        }
        if (flight.empty()) {
            if (in.error) a.type = PKT_REFUSE;
            return a;
        }
        a = line_receive(s.wait);
        if (a.type == PKT_ACK) {
            *sent += static_cast<long long>(flight.front().bytes);
            flight.pop_front();
            continue;
        }
        if (a.type != PKT_RETRY && a.type != PKT_TIMEOUT && a.type != PKT_REFUSE) return a;
        if (flight.size() == 1) {
            if (a.type == PKT_REFUSE) return a;
            a = s.exchange_frame(flight.front().frame, flight.front().size, a.type == PKT_TIMEOUT);
            if (a.type != PKT_ACK) return a;
            *sent += static_cast<long long>(flight.front().bytes);
            flight.pop_front();
            continue;
        }
        Packet late = s.drain();
        if (late.type != PKT_TIMEOUT) return late;
        while (!flight.empty()) {
            a = s.exchange_frame(flight.front().frame, flight.front().size, false);
            if (a.type != PKT_ACK) return a;
            *sent += static_cast<long long>(flight.front().bytes);
            flight.pop_front();
        }
    }
}

// Numbered answers: an acknowledgement names the last packet the receiver
// has taken in order (all before it are taken too), PKT_RETRY with a number
// asks for everything after it. Go-back-N: on such a request, or when the
// oldest packet's answer is overdue, every packet not yet acknowledged goes
// again in order. The first packet of the run goes alone (the receiver
// takes any number for it). Gives PKT_ACK when all are acknowledged, else
// the packet that ended the file; PKT_TIMEOUT when the receiver is silent
// for four waits.
Packet send_data_window(Sender& s, FileBytes& in, int packet_size, int window, bool* run_started, long long* sent) {
    std::vector<DataPacket> flight(static_cast<size_t>(window));
    size_t first = 0, held = 0;  // the oldest unanswered packet's slot; packets unanswered
    auto slot = [&](size_t i) -> DataPacket& { return flight[(first + i) % flight.size()]; };
    std::vector<uint8_t> out;  // frames that go in one write
    auto send_out = [&] {
        if (!out.empty()) line_write(out);
        out.clear();
    };
    bool ended = false;
    uint64_t quiet_since = now_ms();
    // The time allowed for the oldest packet's answer before it goes again:
    // a few round trips as measured, at least a second, at most the wait.
    double rtt = 200;
    auto overdue_ms = [&] {
        double t = 4 * rtt + 1000;
        return static_cast<int>(t > s.wait ? s.wait : t);
    };
    auto resend_all = [&] {
        for (size_t i = 0; i < held; ++i) {
            DataPacket& d = slot(i);
            out.insert(out.end(), d.frame, d.frame + d.size);
            d.sent_at = 0;  // no round trip is measured on a packet sent twice
        }
        send_out();
    };
    Packet a;
    for (;;) {
        // Every answer already read is taken before more packets go.
        while (!ended && !in.error && held < flight.size() && (held == 0 || !line_input_waiting())) {
            if (!*run_started && held > 0) break;
            DataPacket& d = slot(held);
            d.seq = s.seq_counter >= 128 ? 1 : s.seq_counter;
            in.frame(d.seq, packet_size, d.frame, &d.size, &d.bytes);
            if (in.error) break;
            s.next_seq();
            d.sent_at = now_ms();
            ++held;
            out.insert(out.end(), d.frame, d.frame + d.size);
            if (in.peek() < 0) ended = true;
        }
        send_out();
        if (held == 0) {
            a.type = in.error ? PKT_REFUSE : PKT_ACK;
            return a;
        }
        const uint64_t due = slot(0).sent_at ? slot(0).sent_at + overdue_ms() : now_ms() + overdue_ms();
        const uint64_t now = now_ms();
        a = line_receive(due > now ? static_cast<int>(due - now) : 1);
        if (a.type == PKT_CANCEL) return a;
        if (a.type == PKT_TIMEOUT) {
            // Silent through as many waits as one packet alone would get.
            if (line_closed || now_ms() - quiet_since >= static_cast<uint64_t>(s.wait) * (MAX_RESENDS + 1)) return a;
            resend_all();
            continue;
        }
        if (a.damaged) continue;  // a damaged answer says nothing; the time-out covers it
        if (a.type != PKT_ACK && a.type != PKT_RETRY) return a;
        quiet_since = now_ms();
        // Acknowledged up to a.seq: drop what it covers.
        size_t covered = 0;
        for (size_t i = 0; i < held; ++i)
            if (slot(i).seq == a.seq) covered = i + 1;
        for (size_t i = 0; i < covered; ++i) {
            DataPacket& d = slot(0);
            if (d.sent_at) rtt = rtt * 0.875 + static_cast<double>(quiet_since - d.sent_at) * 0.125;
            *sent += static_cast<long long>(d.bytes);
            first = (first + 1) % flight.size();
            --held;
            *run_started = true;
        }
        if (a.type == PKT_RETRY && held > 0) {
            const uint8_t before = slot(0).seq == 1 ? 127 : static_cast<uint8_t>(slot(0).seq - 1);
            if (a.seq == before) resend_all();  // asked for what follows the last it has
        }
    }
}

std::string mode_text(mode_t m) {
    char buf[8];
    snprintf(buf, sizeof buf, "%o", static_cast<unsigned>(m & 0777));
    return buf;
}

// Starts velrecv, with the window and the check when it takes them.
Packet start_receiver(const Options& o, bool* own) {
    for (bool ask_own : {true, false}) {
        std::vector<std::string> words{"velrecv", "-d"};
        if (ask_own) {
            words.push_back("-w" + std::to_string(o.window ? o.window : MAX_WINDOW));
            words.push_back("-c");
        }
        if (o.verbose) words.push_back("-v");
        words.push_back(o.pc_dir);
        std::string command;
        if (!pc_command_fits(words, &command)) exit(2);
        Packet g = pc_start(command, 60000);
        *own = ask_own;
        // A velrecv that does not know the options ends at once with a
        // usage error: ask again without them.
        if (ask_own && g.type == PKT_END && g.data[0] != 0) continue;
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
    bool own = false;
    Packet g = start_receiver(o, &own);
    if (g.type == PKT_CANCEL) pc_cancel("velrecv");
    if (g.type != PKT_ACK) {
        bool nostart = g.type == PKT_NOSTART;
        int code = is_reply(g) ? g.data[0] : -1;
        if (g.type == PKT_ABORT) {
            std::string why = g.text();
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

    Sender s{o.wait};
    std::vector<std::string> outcome;
    bool all_ok = true;
    bool over = false;         // the transfer as a whole has ended
    bool ended_by_pc = false;  // velterm's reply has already come
    bool run_started = false;  // a data packet of the run has been acknowledged
    int pc_code = -1;
    bool pc_nostart = false;
    const int window = own ? (o.window ? o.window : MAX_WINDOW) : (o.window ? o.window : 1);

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
        }
        size_t escaped = 0;
        for (unsigned char c : header) escaped += frame_needs_escape(c) ? 2 : 1;
        if (escaped > MAX_DATA) {
            outcome.push_back(path + ": name too long, skipped");
            all_ok = false;
            close(fd);
            continue;
        }
        Packet a = s.exchange(PKT_FILE, reinterpret_cast<const uint8_t*>(header.data()), header.size());
        std::string where = own && a.type == PKT_ACK ? a.text() : std::string();
        std::string result;
        long long sent = 0;
        FileBytes in;
        if (a.type == PKT_ACK) {
            in.fd = fd;
            a = own ? send_data_window(s, in, o.packet_size, window, &run_started, &sent)
                    : send_data_unnumbered(s, in, o.packet_size, window, &sent);
            if (a.type == PKT_CANCEL) pc_cancel("velrecv");
            if (in.error) {
                // The PC keeps nothing of it; tell it the file is not whole.
                send_text(PKT_REFUSE, "read error on the host");
                line_receive(o.wait);
                result = path + ": cannot read it: " + strerror(in.error_number) + "; not kept on the PC";
                a.type = PKT_REFUSE;
            } else if (a.type == PKT_ACK && own) {
                const std::string check = frame_check_text(in.taken, in.crc);
                a = s.exchange(PKT_CHECK, reinterpret_cast<const uint8_t*>(check.data()), check.size());
                if (a.type == PKT_CANCEL) pc_cancel("velrecv");
                if (a.type == PKT_REFUSE) {
                    result = path + ": arrived damaged on the PC, not kept";
                }
            }
            if (a.type == PKT_ACK) {
                if (o.text || sent == static_cast<long long>(st.st_size)) {
                    result = path + ": sent, " + std::to_string(sent) + " bytes" +
                             (where.empty() ? std::string() : ", to " + where + " on the PC");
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
        for (int sends = 0; sends <= MAX_RESENDS && pc_code < 0 && !line_closed; ++sends) {
            send_packet(PKT_END);
            for (;;) {
                Packet p = line_receive(o.wait);
                if (p.type == PKT_TIMEOUT || p.type == PKT_CANCEL) break;
                if (is_reply(p)) {
                    pc_code = p.data[0];
                    pc_nostart = p.type == PKT_NOSTART;
                    break;
                }
            }
        }
    }
    if (all_ok && !o.pc_dir_given && !own)
        outcome.push_back("velhost: the files are in velterm's current directory on the PC");
    return pc_finish(outcome, pc_code, pc_nostart, "velrecv", all_ok);
}
