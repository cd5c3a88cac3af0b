// velsend: sends local files to the host, each as a header and numbered data
// packets, every packet acknowledged before the next leaves.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../console/cli.h"
#include "../console/strings.h"
#include "../console/textfile.h"
#include "link.h"
#include "xfer.h"

namespace {

int16_t text_mode = 0;

[[noreturn]] void send_fail_exit() {
    if (xfer.verbose && xfer.window_open) xfer_window_close();
    xfer_print_log();
    exit(1);
}

// The host hears why (its user sees it), and what it sent meanwhile is
// kept off the screen.
[[noreturn]] void send_abort(const std::string& why) {
    link_send(PKT_ABORT, reinterpret_cast<const uint8_t*>(why.data()), static_cast<int>(why.size()), false);
    link_drain(XFER_DRAIN_QUIET, XFER_DRAIN_LIMIT);
    send_fail_exit();
}

// Esc or Ctrl-C.
[[noreturn]] void send_cancel() {
    xfer_message(con_str(29));
    send_abort(con_str(29));
}

// The engine's sender for the window: its round trips and the run's start
// carry over from file to file.
ProtoSender window_sender;

// A control packet (header, check, refusal), alone, until it is answered:
// with checked frames the window's sender, whose timer follows the round
// trips measured; null when acknowledged.
Packet* send_control(uint8_t type, const std::string& data) {
    const int n = static_cast<int>(data.size());
    if (!link_state.checked_frames) return link_send(type, reinterpret_cast<const uint8_t*>(data.data()), n, true);
    proto_send_control(window_sender, type, reinterpret_cast<const uint8_t*>(data.data()), data.size(), link_now_ms());
    return link_exchange(window_sender);
}

// A file that cannot be sent. The host's own program is told which and why.
void send_refusal(const std::string& why = {}) {
    const std::string text = xfer.checked ? why.substr(0, 200) : std::string();
    send_control(PKT_REFUSE, text);
    if (break_count != 0) send_cancel();
}

std::string with_reason(const std::string& text, int err) { return text + ": " + strerror(err); }

// One source of file bytes, binary or text, read in large blocks.
struct Source {
    int bin = -1;
    TextReader text;
    std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16);
    size_t pos = 0, len = 0;
    bool at_end = false, read_error = false;
    const char* name = "";
    ~Source() {
        if (bin >= 0) close(bin);
    }
    bool open(const char* path) {
        if (text_mode) {
            text = TextReader(path);
            return text.is_open();
        }
        // Not blocking on a file that became a FIFO since it was looked
        // at; only a regular file is read.
        bin = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (bin >= 0 && (fstat(bin, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(bin);
            bin = -1;
            errno = EINVAL;
        }
        return bin >= 0;
    }
    int fd() const {
        // TextReader keeps its stream private; fstat goes through the path.
        return bin;
    }
    // At least `want` bytes ready from data() unless the file ends first;
    // gives how many are ready.
    size_t fill(size_t want) {
        if (len - pos >= want || at_end) return len - pos;
        std::memmove(buf.data(), buf.data() + pos, len - pos);
        len -= pos;
        pos = 0;
        while (len < want && !at_end) {
            size_t n = 0;
            if (bin >= 0) {
                const ssize_t r = ::read(bin, buf.data() + len, buf.size() - len);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) read_error = true;
                n = r > 0 ? static_cast<size_t>(r) : 0;
            } else {
                n = text.read(buf.data() + len, buf.size() - len);
            }
            if (n == 0) at_end = true;
            len += n;
        }
        return len - pos;
    }
    const uint8_t* data() const { return buf.data() + pos; }
    void take(size_t n) { pos += n; }
    int get() {
        if (pos >= len && fill(1) == 0) return EOF;
        return buf[pos++];
    }
    bool failed() const { return bin >= 0 ? read_error : text.error(); }
};

// The data packets of a file with up to xfer.window of them on their way,
// answered by number (go-back-N). Every answer already on the line is taken
// before more packets go, so a window's frames leave in a few large writes.
// Null when all are acknowledged, else the packet that ended the file.
Packet* send_window(Source& src, uint32_t* count, int32_t size, uint32_t* crc, uint64_t* bytes, uint64_t from) {
    ProtoSender& s = window_sender;
    const size_t packet = static_cast<size_t>(link_state.checked_frames ? link_state.big_size : LINK_MAX_DATA);
    proto_send_begin(s, link_now_ms(), from);
    bool ended = false;
    uint64_t acked = s.acked_bytes;
    for (;;) {
        // What the host sent is taken first: its answers, or a shell's
        // text once it is gone, before which nothing more may go.
        while (!ended && proto_send_room(s) && !link_input_waiting()) {
            // One byte more than a packet can take tells a full last packet
            // from one with more to come.
            const size_t ready = src.fill(packet + 1);
            if (ready <= packet && src.failed()) {
                const std::string why = con_format(27, "s", src.name);
                xfer_message(why);
                send_abort(why);
            }
            const size_t took = proto_send_data(s, src.data(), ready, link_now_ms());
            *crc = link_crc32c(*crc, src.data(), took);
            *bytes += took;
            src.take(took);
            ended = took == ready;
            link_queue(s.out);
            if (break_count != 0) send_cancel();
        }
        if (ended && proto_send_idle(s)) return nullptr;
        link_flush_out();
        const uint64_t now = link_now_ms(), due = proto_send_due(s);
        // With nothing on its way only what already waits is looked at (a
        // frame cut here goes on at the next receive).
        const bool peek = s.flight.empty() && !ended && proto_send_room(s);
        Packet* p = link_receive_ms(peek ? 1 : due > now ? static_cast<int>(due - now) : 1);
        if (break_count != 0) send_cancel();
        const bool silence = p->type == PKT_RETRY && link_state.timed_out;
        if (peek && silence) {
            --link_state.error_count;
            continue;
        }
        const int r = silence ? proto_send_timeout(s, link_now_ms()) : proto_send_answer(s, *p, link_now_ms());
        link_queue(s.out);
        if (s.acked_bytes != acked) {
            *count += static_cast<uint32_t>(s.acked_bytes - acked);
            acked = s.acked_bytes;
            if (xfer.verbose) xfer_window_progress(*count, size, link_state.error_count);
        }
        if (r != PS_GOING) return p;
    }
}

// The host's acknowledgement of a header may offer to resume: its fields
// (path, bytes it has, their CRC-32C) after the first NUL. The file goes on
// from there when its first bytes agree; else it is sent from its start.
// Gives where the data begins, *crc the digest of the bytes before it.
uint64_t resume_offer(Source& src, uint32_t* crc) {
    const Packet& a = link_state.decoder.pkt;
    if (a.type != PKT_ACK || !a.checked) return 0;
    uint64_t have = 0;
    uint32_t want = 0;
    if (!proto_parse_resume(a.data, a.len, &have, &want)) return 0;
    uint32_t c = 0;
    uint64_t got = 0;
    while (got < have) {
        const size_t ready = src.fill(1 << 16);
        if (ready == 0) break;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(ready, have - got));
        c = link_crc32c(c, src.data(), n);
        src.take(n);
        got += n;
    }
    if (got == have && c == want && !src.failed()) {
        *crc = c;
        xfer_message(xfer_printf("%s: resumed after %llu bytes", src.name, static_cast<unsigned long long>(have)));
        return have;
    }
    // Not the same bytes: from the start.
    lseek(src.bin, 0, SEEK_SET);
    src.pos = src.len = 0;
    src.at_end = false;
    return 0;
}

void show_answer(const Packet* p) {
    if (break_count != 0) send_cancel();
    if (!p) return;
    // Silent past every wait: no host is left to hear more.
    if (p->type == PKT_RETRY && link_state.timed_out) xfer_host_gone(con_str(20));
    if (p->type != PKT_REFUSE) send_fail_exit();
    if (p->len == 0)
        xfer_message(con_str(7));
    else
        xfer_message(xfer_printf("%.*s", static_cast<int>(p->len), reinterpret_cast<const char*>(p->data)));
}

}  // namespace

// The name sent for a path: what follows its last '/', a trailing '/' first
// removed from the argument itself.
static std::string base_name(char* path) {
    size_t n = strlen(path);
    if (n > 0 && path[n - 1] == '/') path[n - 1] = '\0';
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void send_file(char* arg) {
    Source src;
    struct stat st {};
    bool opened = src.open(arg);
    bool have_status = false;
    if (opened) {
        if (src.fd() >= 0) have_status = fstat(src.fd(), &st) == 0;
        else have_status = stat(arg, &st) == 0;
    }
    if (!opened || !have_status) {
        const int err = errno;
        xfer_message(con_format(6, "s", arg));
        send_refusal(with_reason(arg, err));
        return;
    }
    src.name = arg;

    const int writable = access(arg, W_OK) == 0 ? 1 : 0;
    const long size = static_cast<long>(st.st_size);
    const std::string name = base_name(arg);
    std::string header;
    header += static_cast<char>(text_mode ? 1 : 0);
    header += static_cast<char>(writable);
    header += name;
    header += '\0';
    header += xfer_printf("%li", size);
    header += '\0';
    if (xfer.checked) {
        // The host's own program gives its copy the same permissions.
        header += xfer_printf("%o", static_cast<unsigned>(st.st_mode & 0777));
        header += '\0';
        // With checked frames, the time: the host matches a part it kept
        // by size and time and may offer to resume.
        if (link_state.checked_frames && !text_mode) {
            header += xfer_printf("%lld", static_cast<long long>(st.st_mtime));
            header += '\0';
        }
    }
    size_t escaped = 0;
    for (unsigned char c : header) escaped += link_needs_escape(c) ? 2 : 1;
    if (escaped > LINK_MAX_DATA) {
        // The header would not fit one frame: refuse the file rather than
        // send a cut name.
        xfer_message(con_format(26, "s", arg));
        send_refusal(std::string(arg) + ": the name is too long");
        return;
    }

    if (xfer.verbose) xfer_window_file(name.c_str(), static_cast<int32_t>(size), 1, link_state.error_count);
    Packet* answer = send_control(PKT_FILE, header);
    if (!answer && xfer.window > 0) {
        uint32_t count = 0, crc = 0;
        uint64_t bytes = 0;
        const uint64_t from = link_state.checked_frames && !text_mode ? resume_offer(src, &crc) : 0;
        bytes = from;
        count = static_cast<uint32_t>(from);
        answer = send_window(src, &count, static_cast<int32_t>(size), &crc, &bytes, from);
        if (!answer && xfer.checked) {
            const std::string check = link_check_text(bytes, crc);
            answer = send_control(PKT_CHECK, check);
        }
    } else if (!answer) {
        link_reset_data();
        uint32_t count = 0;
        for (;;) {
            int c = src.get();
            if (c == EOF) {
                if (src.failed()) {
                    // A read error is no end of file: the host must not keep
                    // a cut copy as if it were whole.
                    const std::string why = con_format(27, "s", arg);
                    xfer_message(why);
                    send_abort(why);
                }
                answer = link_flush_data();
                if (xfer.verbose) xfer_window_progress(count, static_cast<int32_t>(size), link_state.error_count);
                break;
            }
            int sent = 0;
            answer = link_put_data_byte(static_cast<uint8_t>(c), &sent);
            if (answer) break;
            if (break_count != 0) send_cancel();
            ++count;
            if (xfer.verbose && sent) xfer_window_progress(count, static_cast<int32_t>(size), link_state.error_count);
        }
    }
    show_answer(answer);
}

static void send_all(int count, char** names) {
    if (xfer.verbose) xfer_window_open();
    for (int i = 0; i < count; ++i) {
        struct stat st {};
        if (stat(names[i], &st) != 0) {
            const int err = errno;
            xfer_message(con_format(4, "s", names[i]));
            send_refusal(err == ENOENT ? std::string(names[i]) + ": no such file on the PC" : with_reason(names[i], err));
        } else if (S_ISDIR(st.st_mode)) {
            xfer_message(con_format(5, "s", names[i]));
            send_refusal(std::string(names[i]) + ": a directory on the PC");
        } else if (!S_ISREG(st.st_mode)) {
            // A FIFO or a device would block the open or never end: refused
            // without opening it.
            xfer_message(con_format(41, "s", names[i]));
            send_refusal(std::string(names[i]) + ": a special file on the PC");
        } else {
            send_file(names[i]);
        }
    }
    if (xfer.verbose) xfer_window_close();
}

static void send_handshake() {
    link_greet();
    Packet* p = link_receive(60);
    if (break_count != 0) send_cancel();
    if (p->type != PKT_ACK) xfer_fatal(con_str(3));
}

int main(int argc, char** argv) {
    xfer_program_name = argc > 0 ? argv[0] : "velsend";
    signal(SIGINT, SIG_IGN);
    const XferOptions o = xfer_parse_options(argc, argv, "tc", [](char letter) {
        if (letter == 'c') xfer.checked = true;
        else text_mode = 1;
    });
    if (o.version) {
        cli_print_version("velsend");
        return 0;
    }
    con_load_strings("file.str");
    const std::string usage = con_format(1, "s", cli_program_name(xfer_program_name).c_str());
    if (o.help) {
        std::printf("%s\n", usage.c_str());
        return 0;
    }
    const int i = o.first;
    if (o.usage_error || i >= argc) xfer_fatal(usage);
    if (link_bind() != 0) xfer_fatal(con_str(2));
    // The check follows the data of a window (of one packet, if need be).
    if ((xfer.checked || link_state.checked_frames) && xfer.window == 0) xfer.window = 1;
    link_state.batching = true;
    window_sender.window = xfer.window;
    window_sender.placed = xfer.placed;
    window_sender.numbered = true;
    window_sender.checked = link_state.checked_frames;
    window_sender.packet_size = link_state.checked_frames ? link_state.big_size : link_state.packet_size;
    window_sender.wait_ms = LINK_ACK_WAIT * 1000;
    window_sender.overdue_cap_ms = 2000;  // velsend is not told the host's wait
    if (link_state.checked_frames) {
        // The host's own program: nothing goes without its answers beyond
        // one round of resends, and a shell's text ends the transfer.
        window_sender.silent_resends = 1;
        link_state.on_peer_gone = xfer_on_shell_text;
    }
    link_catch_breaks();
    send_handshake();
    send_all(argc - i, argv + i);
    xfer_print_log();
    return 0;
}
