// velhost get: PC files to the host's current directory, through velsend.
//
// With velsend of this system (it takes -w and -c) the data comes in a
// window answered with numbered acknowledgements (go-back-N, README.md),
// each file is followed by its size and digest and its header carries its
// permissions; any other sender gets the protocol as it stands. Files are
// written under a temporary name and take their own only when complete.
#include <algorithm>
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
    // Resume: what a checked transfer received and checked is kept under
    // `.velhost-part.NAME` with the source's size and time beside it
    // (`.velhost-part.NAME.info`) when it ends early; the next get of the
    // same file goes on from there.
    std::string source;     // "size mtime" of the source, when the sender gave its time
    long long resumed = 0;  // bytes that were there already
};
Incoming cur;

const char PART_PREFIX[] = ".velhost-part.";

std::string part_name(const std::string& name) { return PART_PREFIX + name; }
std::string info_name(const std::string& name) { return part_name(name) + ".info"; }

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

void discard_temp() {
    if (cur.fd >= 0) close(cur.fd);
    cur.fd = -1;
    if (!cur.temp.empty()) unlink(cur.temp.c_str());
    if (!cur.temp.empty() && cur.temp == part_name(cur.name)) unlink(info_name(cur.name).c_str());
    cur.temp.clear();
}

// A transfer that ended early: a checked file's bytes so far are kept for
// a resume (true), any other goes.
bool drop_temp() {
    // What is held was checked too: written first (a failed write keeps nothing).
    const bool written = cur.fd >= 0 && write_all(cur.fd, cur.pending.data(), cur.pending.size());
    cur.pending.clear();
    if (!written || cur.source.empty() || cur.received <= 0) {
        discard_temp();
        return false;
    }
    const bool closed = close(cur.fd) == 0;
    cur.fd = -1;
    const std::string part = part_name(cur.name), info = info_name(cur.name);
    bool ok = closed && (cur.temp == part || rename(cur.temp.c_str(), part.c_str()) == 0);
    if (ok) {
        const std::string text = cur.source + "\n";
        const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ok = fd >= 0 && write_all(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        if (fd >= 0) ok = close(fd) == 0 && ok;
    }
    if (!ok) {
        unlink(cur.temp.c_str());
        unlink(part.c_str());
        unlink(info.c_str());
    }
    cur.temp.clear();
    return ok;
}

void drop_temp_at_exit() { drop_temp(); }

// A part kept for this very source: opened for more, its bytes and digest
// taken; false when there is none.
bool resume_part() {
    if (cur.source.empty()) return false;
    const std::string part = part_name(cur.name), info = info_name(cur.name);
    char buf[64] = {};
    const int ifd = open(info.c_str(), O_RDONLY | O_CLOEXEC);
    if (ifd < 0) return false;
    const ssize_t n = read(ifd, buf, sizeof buf - 1);
    close(ifd);
    if (n <= 0 || std::string(buf, static_cast<size_t>(n)) != cur.source + "\n") return false;
    const int fd = open(part.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > cur.announced) {
        close(fd);
        return false;
    }
    uint32_t crc = 0;
    std::vector<uint8_t> b(1 << 16);
    long long have = 0;
    for (ssize_t r; (r = read(fd, b.data(), b.size())) > 0; have += r) crc = proto_crc32c(crc, b.data(), static_cast<size_t>(r));
    if (have != st.st_size) {
        close(fd);
        return false;
    }
    cur.fd = fd;
    cur.temp = part;
    cur.received = cur.resumed = have;
    cur.crc = crc;
    return true;
}

// Names the complete file: over an existing one only when replacing, else
// under the first free name of NAME, NAME.1, NAME.2 ... (a hard link made
// only where no file is, so nothing is replaced on the way). *stored gets
// the name used.
bool give_name(const std::string& temp, const std::string& name, bool replace, std::string* stored) {
    *stored = name;
    if (replace) return rename(temp.c_str(), name.c_str()) == 0;
    for (int n = 1; n < 1000; ++n) {
        if (link(temp.c_str(), stored->c_str()) == 0) {
            unlink(temp.c_str());
            return true;
        }
        if (errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP) {
            // No hard links here: a name that is free now.
            struct stat st {};
            if (lstat(stored->c_str(), &st) != 0 && errno == ENOENT) return rename(temp.c_str(), stored->c_str()) == 0;
        } else if (errno != EEXIST) {
            return false;
        }
        *stored = name + "." + std::to_string(n);
    }
    errno = EEXIST;
    return false;
}

bool replacing = false;      // the file in hand may replace one of its name
std::string stored_as;       // the name the last file took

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
    const bool was_part = cur.temp == part_name(cur.name);
    ok = ok && give_name(cur.temp, cur.name, replacing, &stored_as);
    if (ok && was_part) unlink(info_name(cur.name).c_str());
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
Packet start_sender(const Options& o, ToolKind* kind) {
    for (ToolKind ask : {TOOL_PLACED, TOOL_OWN, TOOL_CLASSIC}) {
        std::vector<std::string> words{"velsend"};
        for (const std::string& w : tool_options(o, ask)) words.push_back(w);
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
        Packet g = pc_start(command, PC_GREETING_WAIT_MS, ask != TOOL_CLASSIC);
        *kind = ask;
        if (ask != TOOL_CLASSIC && g.type == PKT_END && g.data[0] != 0) continue;  // an older velsend: ask with fewer
        return g;
    }
    Packet none;
    none.type = PKT_TIMEOUT;
    return none;
}

// One run of get: the engine's receiver decides which data packets are
// taken and how each is answered; this takes them into files.
struct Get {
    const Options& o;
    bool own = false;
    ProtoReceiver r;
    std::vector<std::string> outcome;
    size_t whole = 0;
    bool all_ok = true;
    bool have_file = false;
    bool data_since_header = false;
    std::string last_header;
    uint8_t last_header_answer = 0;  // and its text: a copy of the header gets the same
    std::string last_header_text;
    uint8_t reply_seq = 0;           // the number of the control packet in hand, which its answer carries
    std::string last_check;
    uint8_t last_check_answer = PKT_REFUSE;
    bool refused_last = false;      // the last packet taken was a refusal
    std::set<std::string> stored;   // names written in this run
    std::set<std::string> replace;  // names the user agreed to replace (-o ask)
    int pc_code = -1;
    bool pc_nostart = false;
    int silent = 0;
    bool reply_damaged = false;
    // How long velterm's reply may keep us once every file is answered.
    static constexpr int REPLY_WAIT_MS = 10000;

    size_t files_begun = 0;  // headers and refusals of velsend's taken

    // The wait for the next frame. Between own programs, while a file
    // comes or velsend has more to send, a quarter second: velsend sends
    // again on its own only once while we say nothing, so our asking again
    // on silence keeps it going, and a lost frame costs a few round trips.
    // Once every file is answered we say nothing (velsend may be gone, and
    // velterm would show what we sent).
    int wait_now() const {
        if (own && o.wait > 250 && (have_file || files_begun < o.files.size())) return 250;
        if (own && o.wait > 1000 && reply_damaged) return 1000;
        return o.wait;
    }

    explicit Get(const Options& options) : o(options) {}

    // An existing file of the name stayed: said with the name the new one took.
    void say_kept() {
        if (stored_as != cur.name) outcome.push_back(cur.name + " exists and is kept; the new file is stored as " + stored_as);
    }

    void answer(uint8_t type, const std::string& text = {}) { proto_recv_answer(r, type, own ? reply_seq : 0, text); }
    // A header's answer, kept for a copy of the header.
    void header_answer(uint8_t type, const std::string& text = {}) {
        last_header_answer = type;
        last_header_text = text;
        answer(type, text);
    }
    void fail(const std::string& line) {
        outcome.push_back(line);
        all_ok = false;
    }
    void refuse(const std::string& line, const char* text) {
        fail(line);
        header_answer(PKT_REFUSE, text);
    }

    // The file in hand ends; pc_ok: the PC went on normally. A checked file
    // that has not had its check is not whole.
    void finish(bool pc_ok) {
        if (!have_file) return;
        have_file = false;
        bool ok = !cur.failed && pc_ok && !own && (cur.text || cur.received == cur.announced);
        bool kept = false;
        if (ok) ok = commit();
        else kept = drop_temp();
        if (ok) {
            ++whole;
            say_kept();
            outcome.push_back(stored_as + ": received, " + std::to_string(cur.received) + " bytes");
        } else {
            fail(cur.name + ": not received whole, " +
                 (kept ? "its first " + std::to_string(cur.received) + " bytes kept for a resume (" + PART_PREFIX +
                             cur.name + ")"
                       : std::string("not kept")) +
                 (cur.why.empty() ? "" : " (" + cur.why + ")"));
        }
    }

    void header(const Packet& p) {
        const std::string h(reinterpret_cast<const char*>(p.data), p.len);
        if (own && !data_since_header && h == last_header && last_header_answer != 0) {
            // A resend: our answer was lost, or we asked for it.
            answer(last_header_answer, last_header_text);
            return;
        }
        if (!own && have_file && !data_since_header && h == last_header) {
            proto_recv_copy(r);
            return;
        }
        proto_recv_new(r);
        finish(true);
        ++files_begun;
        last_header = h;
        last_header_answer = 0;
        data_since_header = false;
        proto_recv_file(r);
        cur = Incoming{};
        const size_t nlen = p.len > 2 ? strnlen(h.data() + 2, p.len - 2) : 0;
        cur.name = p.len > 2 ? h.substr(2, nlen) : "";
        cur.text = p.len > 0 && p.data[0] != 0;
        cur.mode = p.len > 1 && p.data[1] == 0 ? 0444 : 0666;
        size_t at = 2 + nlen + 1;
        if (at < p.len) {
            cur.announced = atoll(h.c_str() + at);
            at += strnlen(h.c_str() + at, p.len - at) + 1;
            if (own && at < p.len) {
                char* end = nullptr;
                const long m = strtol(h.c_str() + at, &end, 8);
                if (end != h.c_str() + at && m >= 0 && m <= 0777) cur.mode = static_cast<mode_t>(m);
                at += strnlen(h.c_str() + at, p.len - at) + 1;
            }
            // The source's time (checked frames only): what a resume is
            // matched by, with the size.
            if (own && r.checked && !cur.text && at < p.len) {
                const std::string t(h.c_str() + at, strnlen(h.c_str() + at, p.len - at));
                if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos)
                    cur.source = std::to_string(cur.announced) + " " + t;
            }
        }
        if (!safe_name(cur.name))
            return refuse("'" + cur.name + "': not a plain file name, refused", "the host takes plain file names only");
        // Files from different PC directories may share a base name; the
        // second must not overwrite the first.
        if (!stored.insert(cur.name).second)
            return refuse(cur.name + ": a file of that name came already, refused",
                          "the host has a file of that name from this transfer");
        // A directory, FIFO or device of the name is never written into
        // nor replaced (nothing is opened to find out).
        struct stat st {};
        if (lstat(cur.name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return refuse(cur.name + ": " + (S_ISDIR(st.st_mode) ? "a directory" : "a special file") +
                              " of that name is here, refused",
                          "the host has a special file of that name");
        replacing = o.overwrite == Options::OVERWRITE_ALWAYS || replace.count(cur.name) > 0;
        if (resume_part()) {
            // The sender goes on from here if its first bytes agree.
            have_file = true;
            proto_recv_file(r, static_cast<uint64_t>(cur.resumed));
            header_answer(PKT_ACK, proto_header_ack(std::string(), static_cast<uint64_t>(cur.resumed), cur.crc));
            return;
        }
        cur.temp = ".velhost-XXXXXX";
        cur.fd = mkstemp(cur.temp.data());
        if (cur.fd < 0) {
            cur.temp.clear();
            return refuse(cur.name + ": cannot create it here: " + strerror(errno), "the host cannot create the file");
        }
        fcntl(cur.fd, F_SETFD, FD_CLOEXEC);
        have_file = true;
        header_answer(PKT_ACK);
    }

    void data(const Packet& p) {
        data_since_header = true;
        if (!have_file) return answer(PKT_REFUSE, "no file is open on the host");
        switch (proto_recv_data(r, p)) {
        case PR_TAKE:
            if (r.restarted) {
                // The sender's first bytes differ from the part: all anew.
                cur.pending.clear();
                if (ftruncate(cur.fd, 0) != 0 || lseek(cur.fd, 0, SEEK_SET) != 0) cur.failed = true;
                cur.received = cur.resumed = 0;
                cur.crc = 0;
            }
            cur.pending.insert(cur.pending.end(), r.take, r.take + r.take_len);
            cur.crc = proto_crc32c(cur.crc, r.take, r.take_len);
            cur.received += static_cast<long long>(r.take_len);
            if (cur.pending.size() >= (1u << 18) && !write_pending()) {
                r.out.clear();
                finish(false);
                answer(PKT_REFUSE, "the host cannot write the file");
            } else {
                line_answer_in_order();
            }
            break;
        case PR_MISSING:
            cur.failed = true;
            cur.why = "packets missing";
            finish(false);
            answer(PKT_REFUSE);
            break;
        default: break;
        }
    }

    void check(const Packet& p) {
        const std::string d(reinterpret_cast<const char*>(p.data), p.len);
        if (!own || !have_file) return answer(own && d == last_check ? last_check_answer : static_cast<uint8_t>(PKT_REFUSE));
        uint64_t size = 0;
        uint32_t crc = 0;
        have_file = false;
        uint8_t reply = PKT_REFUSE;
        if (!proto_parse_check(p.data, p.len, &size, &crc) || size != static_cast<uint64_t>(cur.received) ||
            crc != cur.crc) {
            discard_temp();
            fail(cur.name + ": arrived damaged, not kept");
        } else if (!cur.failed && commit()) {
            ++whole;
            reply = PKT_ACK;
            say_kept();
            outcome.push_back(stored_as + ": received, " + std::to_string(cur.received) + " bytes, checked" +
                              (cur.resumed ? ", resumed after " + std::to_string(cur.resumed) : std::string()));
        } else {
            discard_temp();
            fail(cur.name + ": not kept (" + cur.why + ")");
        }
        last_check = d;
        last_check_answer = reply;
        answer(reply);
    }

    // velsend could not read the next file. A refusal carries no number:
    // one right behind another after a retry request is taken for its copy.
    void refusal(const Packet& p) {
        if (!own && refused_last && r.copy_may_follow) return proto_recv_copy(r);
        proto_recv_new(r);
        refused_last = true;
        ++files_begun;
        finish(true);
        fail("a file could not be read on the PC" + (p.text().empty() ? "" : ": " + p.text()));
        data_since_header = false;
        last_header.clear();
        answer(PKT_ACK);
    }

    void abort(const Packet& p) {
        const std::string why = "velsend on the PC gave up" + (p.text().empty() ? "" : ": " + p.text());
        if (have_file) {
            cur.failed = true;
            cur.why = why;
        } else {
            outcome.push_back(why);
        }
        finish(false);
        all_ok = false;
    }

    // False when the run has ended.
    bool take(const Packet& p) {
        if (p.type != PKT_TIMEOUT && p.type != PKT_RETRY && p.type != PKT_REFUSE) refused_last = false;
        if (p.type == PKT_FILE || p.type == PKT_CHECK || p.type == PKT_REFUSE) reply_seq = p.seq;
        if (p.type == PKT_DATA) reply_seq = 0;
        // Every file answered, only velterm's reply is left: a frame sent
        // once, which came damaged, or came not at all (its start byte
        // dropped) by the time velsend would have sent its last check
        // again. Either way the checks tell how the files went.
        const bool reply_lost = own && !have_file && files_begun >= o.files.size() &&
                                outcome.size() >= o.files.size() && silent + wait_now() >= REPLY_WAIT_MS;
        if (p.type == PKT_TIMEOUT && (reply_damaged || reply_lost)) {
            pc_code = 0;
            outcome.push_back(std::string("velhost: velterm's reply ") + (reply_damaged ? "came damaged" : "did not come") +
                              "; the checks above tell how the files went");
            return false;
        }
        if (p.type == PKT_TIMEOUT) {
            // velsend gives up on a packet after four waits of 30 s.
            silent += wait_now();
            if (silent < (PROTO_MAX_RESENDS + 1) * 30000 + 10000 && !line_closed) {
                // velsend sends again on its own when it numbers its
                // packets; otherwise a frame may have lost a start or end
                // byte, leaving both sides waiting: ask for it again. Not
                // once every file is answered: velsend of this system has
                // nothing more to send then, and may have ended (velterm
                // would show what we sent).
                if (!own || have_file || files_begun < o.files.size()) proto_recv_silence(r);
                return true;
            }
            finish(false);
            fail("velhost: velsend went silent");
            return false;
        }
        silent = 0;
        if (is_reply(p)) {
            pc_code = p.data[0];
            pc_nostart = p.type == PKT_NOSTART;
            finish(pc_code == 0 && !pc_nostart);
            return false;
        }
        // velterm's reply is a classic frame sent once: between own
        // programs, a damaged frame once every file is answered is most
        // likely it, and quiet after it ends the run.
        reply_damaged = p.damaged && own && !have_file && outcome.size() >= o.files.size();
        switch (p.type) {
        case PKT_RETRY: proto_recv_damaged(r, have_file); break;
        case PKT_FILE: header(p); break;
        case PKT_DATA: data(p); break;
        case PKT_CHECK: check(p); break;
        case PKT_REFUSE: refusal(p); break;
        case PKT_ABORT: abort(p); break;
        default: proto_recv_damaged(r, false); break;
        }
        return true;
    }
};

}  // namespace

namespace {

// -o ask: before anything starts, each file of a name already here is
// asked about at the terminal (r replaces it, k keeps it and stores the new
// one beside it, n leaves the file out). Without a terminal nobody can
// agree: the files are kept. Gives the files still to fetch.
std::vector<std::string> ask_existing(const Options& o, std::set<std::string>* replace) {
    std::vector<std::string> files;
    const bool can_ask = o.overwrite == Options::OVERWRITE_ASK && isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    for (const std::string& f : o.files) {
        const std::string name = base_of(f);
        struct stat st {};
        if (!can_ask || lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            files.push_back(f);
            continue;
        }
        fprintf(stderr, "velhost: %s exists here: r replaces it, k keeps it (the new file takes a free name), "
                        "n leaves it out [k] ", name.c_str());
        fflush(stderr);
        char answer[64] = {};
        if (!fgets(answer, sizeof answer, stdin)) answer[0] = 'k';
        if (answer[0] == 'n' || answer[0] == 'N') continue;
        if (answer[0] == 'r' || answer[0] == 'R') replace->insert(name);
        files.push_back(f);
    }
    return files;
}

}  // namespace

int cmd_get(const Options& given) {
    user_umask = umask(0);
    umask(user_umask);
    std::set<std::string> replace;
    Options o = given;
    o.files = ask_existing(given, &replace);
    if (o.files.empty()) {
        fprintf(stderr, "velhost: nothing left to fetch\n");
        return 0;
    }
    tty_raw();
    Get get(o);
    get.replace = replace;
    ToolKind kind = TOOL_CLASSIC;
    Packet g = start_sender(o, &kind);
    get.own = kind != TOOL_CLASSIC;
    if (g.type == PKT_CANCEL) pc_cancel("velsend", false);
    if (g.type != PKT_ACK) {
        tty_restore();
        if (g.type == PKT_TIMEOUT) fprintf(stderr, "velhost: velsend did not answer: no velterm on this line?\n");
        else if (is_reply(g)) pc_report_reply(g.data[0], g.type == PKT_NOSTART, "velsend");
        else fprintf(stderr, "velhost: unexpected answer from velsend\n");
        return 1;
    }
    atexit(drop_temp_at_exit);
    line_before_flush = flush_before_answers;
    line_checked = get.r.checked = get.own;
    get.r.window = get.own ? tool_window(o, kind) : 0;
    get.r.placed = kind == TOOL_PLACED;
    // An eighth of what the sender may have on its way (a narrow window's
    // packets, or a wide one's bytes), so it never runs out of room.
    {
        const int w = get.r.window < PROTO_MAX_WINDOW ? get.r.window : PROTO_MAX_WINDOW;
        line_answers_may_wait = w >= 16 ? w / 8 : 0;
    }
    get.r.prompt = !get.own;
    send_packet(PKT_ACK);
    for (bool going = true; going;) {
        // Every file answered: velsend's end and velterm's reply come next.
        if (!get.have_file && get.outcome.size() >= o.files.size()) line_reply_next();
        Packet p = line_receive(get.wait_now());
        if (write_failed_now) {
            write_failed_now = false;
            get.finish(false);
            get.answer(PKT_REFUSE, "the host cannot write the file");
        }
        if (p.type == PKT_CANCEL) {
            drop_temp();
            pc_cancel("velsend");
        }
        going = get.take(p);
        line_queue(get.r.out);
    }
    line_flush_answers();
    return pc_finish(get.outcome, get.pc_code, get.pc_nostart, "velsend", get.all_ok && get.whole == o.files.size());
}
