// velhost get: PC files to the host's current directory, through velsend.
//
// With velsend of this system (it takes -w and -c) the data comes in a
// window answered with numbered acknowledgements (go-back-N, README.md),
// each file is followed by its size and digest and its header carries its
// permissions; any other sender gets the protocol as it stands. Files are
// written under a temporary name and take their own only when complete.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "velhost.h"

namespace {

mode_t user_umask = 022;

struct Incoming {
    std::string name;
    std::string temp;  // written under this name until complete
    int fd = -1;
    bool text = false;
    mode_t mode = 0666;
    long long announced = 0, received = 0;
    uint32_t crc = 0;
    bool failed = false;
    std::string why;
    std::vector<uint8_t> pending;  // written in large pieces, always before an answer goes out
};
Incoming cur;

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes what is held; false (the file failed) when the disk refuses.
bool write_pending() {
    if (cur.fd < 0 || cur.pending.empty()) return !cur.failed;
    bool ok = write_all(cur.fd, cur.pending.data(), cur.pending.size());
    cur.pending.clear();
    if (!ok && !cur.failed) {
        cur.failed = true;
        cur.why = std::string("cannot write: ") + strerror(errno);
    }
    return ok;
}

bool write_failed_now = false;  // a flush before answers failed: the answers are replaced by a refusal

void flush_before_answers() {
    if (cur.fd >= 0 && !cur.pending.empty() && !write_pending()) write_failed_now = true;
}

void drop_temp() {
    if (cur.fd >= 0) close(cur.fd);
    cur.fd = -1;
    if (!cur.temp.empty()) unlink(cur.temp.c_str());
    cur.temp.clear();
}

void drop_temp_at_exit() { drop_temp(); }

// Gives the complete file its name with its permissions under the umask.
bool commit() {
    bool ok = write_pending();
    ok = ok && fchmod(cur.fd, cur.mode & ~user_umask & 0777) == 0;
    ok = (close(cur.fd) == 0) && ok;
    cur.fd = -1;
    if (!ok && !cur.failed) {
        cur.failed = true;
        cur.why = strerror(errno);
    }
    ok = ok && rename(cur.temp.c_str(), cur.name.c_str()) == 0;
    if (!ok) {
        if (!cur.failed) {
            cur.failed = true;
            cur.why = strerror(errno);
        }
        unlink(cur.temp.c_str());
    }
    cur.temp.clear();
    return ok;
}

bool safe_name(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

// Starts velsend, with the window and the check when it takes them.
Packet start_sender(const Options& o, bool* own) {
    for (bool ask_own : {true, false}) {
        std::vector<std::string> words{"velsend"};
        if (ask_own) {
            words.push_back("-w" + std::to_string(o.window ? o.window : MAX_WINDOW));
            words.push_back("-c");
        }
        if (o.text) words.push_back("-t");
        if (o.verbose) words.push_back("-v");
        // A name that starts with '-' is a file, not an option of velsend's.
        for (const std::string& f : o.files)
            if (f[0] == '-') {
                words.push_back("--");
                break;
            }
        for (const std::string& f : o.files) words.push_back(f);
        std::string command;
        if (!pc_command_fits(words, &command)) exit(2);
        Packet g = pc_start(command, 60000);
        *own = ask_own;
        if (ask_own && g.type == PKT_END && g.data[0] != 0) continue;  // an older velsend: ask plainly
        return g;
    }
    Packet none;
    none.type = PKT_TIMEOUT;
    return none;
}

}  // namespace

int cmd_get(const Options& o) {
    user_umask = umask(0);
    umask(user_umask);
    tty_raw();
    bool own = false;
    Packet g = start_sender(o, &own);
    if (g.type == PKT_CANCEL) pc_cancel("velsend");
    if (g.type != PKT_ACK) {
        tty_restore();
        if (g.type == PKT_TIMEOUT) fprintf(stderr, "velhost: velsend did not answer: no velterm on this line?\n");
        else if (is_reply(g)) pc_report_reply(g.data[0], g.type == PKT_NOSTART, "velsend");
        else fprintf(stderr, "velhost: unexpected answer from velsend\n");
        return 1;
    }
    atexit(drop_temp_at_exit);
    line_before_flush = flush_before_answers;
    send_packet(PKT_ACK);

    std::vector<std::string> outcome;
    size_t whole = 0;
    bool all_ok = true;
    bool have_file = false;
    bool data_since_header = false;
    std::string last_header;
    uint8_t last_seq = 0xFF;
    bool nak_sent = false;
    std::string last_check;
    uint8_t last_check_answer = PKT_REFUSE;
    int pc_code = -1;
    bool pc_nostart = false;
    // velsend gives up on a packet after four waits of 30 s.
    const int silence_limit = (MAX_RESENDS + 1) * 30000 + 10000;
    int silent = 0;
    // Unnumbered answers: velsend takes any acknowledgement as the answer
    // to what it sent last. A retry request it reads only after sending the
    // next packet makes it send that packet twice; acknowledging both
    // copies would leave a spare acknowledgement that could pass for a
    // later packet that was lost. So the first copy of a packet that came
    // after a retry request goes unanswered, once (should the first answer
    // have been lost, velsend sends again and is answered).
    bool retry_asked = false, copy_may_follow = false;
    auto ask_again = [&] {
        send_packet(PKT_RETRY);
        retry_asked = true;
    };
    auto new_packet = [&] {
        copy_may_follow = retry_asked;
        retry_asked = false;
    };
    auto answer_copy = [&] {
        retry_asked = false;
        if (copy_may_follow) copy_may_follow = false;
        else send_packet(PKT_ACK);
    };

    // The file in hand ends; pc_ok: the PC went on normally. A checked file
    // that has not had its check is not whole.
    auto finish = [&](bool pc_ok) {
        if (!have_file) return;
        have_file = false;
        bool ok = !cur.failed && pc_ok && !own && (cur.text || cur.received == cur.announced);
        if (ok) ok = commit();
        else drop_temp();
        if (ok) {
            ++whole;
            outcome.push_back(cur.name + ": received, " + std::to_string(cur.received) + " bytes");
        } else {
            all_ok = false;
            outcome.push_back(cur.name + ": not received whole, not kept" + (cur.why.empty() ? "" : " (" + cur.why + ")"));
        }
    };
    auto refuse_now = [&](const char* text) {
        write_failed_now = false;
        send_text(PKT_REFUSE, text);
    };

    bool refused_last = false;  // the last packet taken was a refusal
    std::set<std::string> stored;  // names written in this run
    for (;;) {
        Packet p = line_receive(o.wait);
        if (write_failed_now) {
            finish(false);
            refuse_now("the host cannot write the file");
        }
        if (p.type == PKT_CANCEL) {
            drop_temp();
            pc_cancel("velsend");
        }
        if (p.type != PKT_TIMEOUT && p.type != PKT_RETRY && p.type != PKT_REFUSE) refused_last = false;
        if (p.type == PKT_TIMEOUT) {
            silent += o.wait;
            if (silent < silence_limit && !line_closed) {
                // velsend sends again on its own when it numbers its
                // packets; otherwise a frame may have lost a start or end
                // byte, leaving both sides waiting: ask for it again.
                if (!own) ask_again();
                continue;
            }
            finish(false);
            outcome.push_back("velhost: velsend went silent");
            all_ok = false;
            break;
        }
        silent = 0;
        if (p.type == PKT_RETRY) {
            if (own) {
                // Most likely a damaged data packet: go back to the one
                // after the last taken, asked once per gap.
                if (p.damaged && have_file && last_seq != 0xFF && !nak_sent) {
                    line_answer(PKT_RETRY, last_seq);
                    nak_sent = true;
                }
                continue;
            }
            ask_again();
            continue;
        }
        if (is_reply(p)) {
            pc_code = p.data[0];
            pc_nostart = p.type == PKT_NOSTART;
            finish(pc_code == 0 && !pc_nostart);
            break;
        }
        switch (p.type) {
        case PKT_FILE: {
            std::string header(reinterpret_cast<const char*>(p.data), p.len);
            if (have_file && !data_since_header && header == last_header) {
                if (own) line_answer(PKT_ACK);
                else answer_copy();  // a resend: our acknowledgement was lost, or we asked for it
                break;
            }
            new_packet();
            finish(true);
            last_header = header;
            data_since_header = false;
            if (!own) last_seq = 0xFF;
            cur = Incoming{};
            size_t nlen = p.len > 2 ? strnlen(header.data() + 2, p.len - 2) : 0;
            cur.name = p.len > 2 ? header.substr(2, nlen) : "";
            cur.text = p.len > 0 && p.data[0] != 0;
            cur.mode = p.len > 1 && p.data[1] == 0 ? 0444 : 0666;
            size_t at = 2 + nlen + 1;
            if (at < p.len) {
                cur.announced = atoll(header.c_str() + at);
                at += strnlen(header.c_str() + at, p.len - at) + 1;
                if (own && at < p.len) {
                    char* end = nullptr;
                    long m = strtol(header.c_str() + at, &end, 8);
                    if (end != header.c_str() + at && m >= 0 && m <= 0777) cur.mode = static_cast<mode_t>(m);
                }
            }
            if (!safe_name(cur.name)) {
                outcome.push_back("'" + cur.name + "': not a plain file name, refused");
                all_ok = false;
                send_text(PKT_REFUSE, "the host takes plain file names only");
                break;
            }
            // Files from different PC directories may share a base name;
            // the second must not overwrite the first.
            if (!stored.insert(cur.name).second) {
                outcome.push_back(cur.name + ": a file of that name came already, refused");
                all_ok = false;
                send_text(PKT_REFUSE, "the host has a file of that name from this transfer");
                break;
            }
            cur.temp = ".velhost-XXXXXX";
            cur.fd = mkstemp(cur.temp.data());
            if (cur.fd < 0) {
                outcome.push_back(cur.name + ": cannot create it here: " + strerror(errno));
                cur.temp.clear();
                all_ok = false;
                send_text(PKT_REFUSE, "the host cannot create the file");
                break;
            }
            fcntl(cur.fd, F_SETFD, FD_CLOEXEC);
            have_file = true;
            send_packet(PKT_ACK);
            break;
        }
        case PKT_DATA: {
            data_since_header = true;
            if (!have_file) {
                send_text(PKT_REFUSE, "no file is open on the host");
                break;
            }
            const bool first = last_seq == 0xFF;
            const int ahead = first ? 1 : frame_seq_distance(last_seq, p.seq);
            const bool in_order = own ? ahead == 1 : (first || p.seq == last_seq + 1 || (last_seq == 127 && p.seq == 1));
            if (in_order) {
                new_packet();
                last_seq = p.seq;
                nak_sent = false;
                cur.pending.insert(cur.pending.end(), p.data, p.data + p.len);
                cur.crc = frame_crc32c(cur.crc, p.data, p.len);
                if (cur.pending.size() >= (1u << 18) && !write_pending()) {
                    finish(false);
                    send_text(PKT_REFUSE, "the host cannot write the file");
                    break;
                }
                cur.received += p.len;
                if (own) line_answer(PKT_ACK, p.seq);
                else send_packet(PKT_ACK);
            } else if (own && ahead >= 2 && ahead <= MAX_WINDOW) {
                if (!nak_sent) line_answer(PKT_RETRY, last_seq);
                nak_sent = true;
            } else if (own) {
                line_answer(PKT_ACK, last_seq);
            } else if (p.seq > last_seq) {
                cur.failed = true;
                cur.why = "packets missing";
                finish(false);
                send_packet(PKT_REFUSE);
            } else {
                answer_copy();
            }
            break;
        }
        case PKT_CHECK: {
            const std::string data(reinterpret_cast<const char*>(p.data), p.len);
            if (!own || !have_file) {
                send_packet(own && data == last_check ? last_check_answer : static_cast<uint8_t>(PKT_REFUSE));
                break;
            }
            unsigned long long size = 0;
            uint32_t crc = 0;
            have_file = false;
            uint8_t reply = PKT_REFUSE;
            if (!frame_parse_check(p, &size, &crc) || size != static_cast<unsigned long long>(cur.received) ||
                crc != cur.crc) {
                drop_temp();
                all_ok = false;
                outcome.push_back(cur.name + ": arrived damaged, not kept");
            } else if (!cur.failed && commit()) {
                ++whole;
                reply = PKT_ACK;
                outcome.push_back(cur.name + ": received, " + std::to_string(cur.received) + " bytes, checked");
            } else {
                drop_temp();
                all_ok = false;
                outcome.push_back(cur.name + ": not kept (" + cur.why + ")");
            }
            last_check = data;
            last_check_answer = reply;
            send_packet(reply);
            break;
        }
        case PKT_REFUSE:
            // velsend could not read the next file. A refusal carries no
            // number: one right behind another after a retry request is
            // taken for its copy.
            if (!own && refused_last && copy_may_follow) {
                answer_copy();
                break;
            }
            new_packet();
            refused_last = true;
            finish(true);
            all_ok = false;
            outcome.push_back("a file could not be read on the PC" + (p.text().empty() ? "" : ": " + p.text()));
            data_since_header = false;
            last_header.clear();
            send_packet(PKT_ACK);
            break;
        case PKT_ABORT:
            if (have_file) {
                cur.failed = true;
                cur.why = "velsend on the PC gave up" + (p.text().empty() ? "" : ": " + p.text());
            } else {
                outcome.push_back("velsend on the PC gave up" + (p.text().empty() ? "" : ": " + p.text()));
            }
            finish(false);
            all_ok = false;
            break;
        default:
            if (!own) ask_again();
            break;
        }
    }
    return pc_finish(outcome, pc_code, pc_nostart, "velsend", all_ok && whole == o.files.size());
}
