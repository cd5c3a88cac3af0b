// velsend: sends local files to the host, each as a header and numbered data
// packets, every packet acknowledged before the next leaves.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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

[[noreturn]] void send_abort() {
    link_send(PKT_ABORT, nullptr, 0, false);
    send_fail_exit();
}

// A file that cannot be sent. The host's own program is told which and why.
void send_refusal(const std::string& why = {}) {
    const std::string text = xfer.checked ? why : std::string();
    link_send(PKT_REFUSE, reinterpret_cast<const uint8_t*>(text.data()),
              static_cast<int>(text.size() > 200 ? 200 : text.size()), true);
    if (break_count != 0) send_abort();
}

std::string with_reason(const std::string& text, int err) { return text + ": " + strerror(err); }

// One source of file bytes, binary or text.
struct Source {
    FILE* bin = nullptr;
    TextReader text;
    ~Source() {
        if (bin) fclose(bin);
    }
    bool open(const char* path) {
        if (text_mode) {
            text = TextReader(path);
            return text.is_open();
        }
        bin = fopen(path, "rb");
        return bin != nullptr;
    }
    int fd() const {
        // TextReader keeps its stream private; fstat goes through the path.
        return bin ? fileno(bin) : -1;
    }
    int get() {
        if (have_peeked) {
            have_peeked = false;
            return peeked;
        }
        return bin ? getc(bin) : text.get();
    }
    int peek() {
        if (!have_peeked) {
            peeked = bin ? getc(bin) : text.get();
            have_peeked = true;
        }
        return peeked;
    }
    int peeked = EOF;
    bool have_peeked = false;
    const char* name = "";
    bool failed() const { return bin ? ferror(bin) != 0 : text.error(); }
};

bool run_started = false;  // a data packet of the run has been acknowledged

struct InFlight {
    std::vector<uint8_t> frame;
    uint8_t seq;
    uint32_t bytes;
};

// The data packets of a file with up to xfer.window of them on their way,
// answered by number (go-back-N, as velhost's put): an acknowledgement
// names the last packet taken in order, PKT_RETRY with a number asks for
// everything after it, and an answer overdue sends every packet not yet
// acknowledged again. The first packet of the run goes alone. Null when
// all are acknowledged, else the packet that ended the file.
Packet* send_window(Source& src, uint32_t* count, int32_t size, uint32_t* crc, uint64_t* bytes) {
    LinkState& s = link_state;
    std::deque<InFlight> flight;
    bool ended = false;
    int silent = 0;  // overdue waits in a row
    auto resend_all = [&] {
        for (const InFlight& f : flight) link_driver_write(f.frame.data(), static_cast<int>(f.frame.size()));
    };
    for (;;) {
        while (!ended && flight.size() < static_cast<size_t>(xfer.window) && (run_started || flight.empty())) {
            std::vector<uint8_t> acc;
            int escaped = 0;
            for (;;) {
                int c = src.peek();
                if (c == EOF) {
                    if (src.failed()) {
                        xfer_message(con_format(27, "s", src.name));
                        send_abort();
                    }
                    ended = true;
                    break;
                }
                const int cost = link_needs_escape(static_cast<uint8_t>(c)) ? 2 : 1;
                if (!acc.empty() && escaped + cost > s.packet_size) break;
                acc.push_back(static_cast<uint8_t>(src.get()));
                escaped += cost;
            }
            if (s.seq_counter >= 128) s.seq_counter = 1;
            const uint8_t seq = static_cast<uint8_t>(s.seq_counter++);
            *crc = link_crc32c(*crc, acc.data(), acc.size());
            *bytes += acc.size();
            flight.push_back(InFlight{link_frame(PKT_DATA, seq, acc.data(), acc.size()), seq,
                                      static_cast<uint32_t>(acc.size())});
            s.out.insert(s.out.end(), flight.back().frame.begin(), flight.back().frame.end());
            if (s.out.size() >= DRV_MAX_WRITE) link_flush_out();
            if (break_count != 0) send_abort();
        }
        if (flight.empty()) return nullptr;
        link_flush_out();
        Packet* p = link_receive(2);
        if (break_count != 0) send_abort();
        if (p->type == PKT_RETRY && s.timed_out) {
            if (++silent > (LINK_MAX_RESENDS + 1) * LINK_ACK_WAIT / 2) return p;  // the host is gone
            resend_all();
            continue;
        }
        if (p->type == PKT_RETRY && s.damaged) continue;  // a damaged answer says nothing
        if (p->type != PKT_ACK && p->type != PKT_RETRY) return p;
        silent = 0;
        size_t covered = 0;
        for (size_t i = 0; i < flight.size(); ++i)
            if (flight[i].seq == p->seq) covered = i + 1;
        for (size_t i = 0; i < covered; ++i) {
            *count += flight.front().bytes;
            flight.pop_front();
            run_started = true;
        }
        if (covered && xfer.verbose) xfer_window_progress(*count, size, s.error_count);
        if (p->type == PKT_RETRY && !flight.empty()) {
            const uint8_t before = flight.front().seq == 1 ? 127 : static_cast<uint8_t>(flight.front().seq - 1);
            if (p->seq == before) resend_all();
        }
    }
}

void show_answer(const Packet* p) {
    if (break_count != 0) send_abort();
    if (!p) return;
    if (p->type != PKT_REFUSE) send_fail_exit();
    if (p->len == 0)
        xfer_message(con_str(7));
    else
        xfer_message(xfer_printf("%.*s", static_cast<int>(p->len), reinterpret_cast<const char*>(p->data)));
}

}  // namespace

// The name sent for a path: what follows its last '/', a trailing '/' first
// removed from the argument itself.
std::string base_name(char* path) {
    size_t n = strlen(path);
    if (n > 0 && path[n - 1] == '/') path[n - 1] = '\0';
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void send_file(char* arg) {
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
    Packet* answer = link_send(PKT_FILE, reinterpret_cast<const uint8_t*>(header.data()),
                               static_cast<int>(header.size()), true);
    if (!answer && xfer.window > 0) {
        uint32_t count = 0, crc = 0;
        uint64_t bytes = 0;
        answer = send_window(src, &count, static_cast<int32_t>(size), &crc, &bytes);
        if (!answer && xfer.checked) {
            const std::string check = link_check_text(bytes, crc);
            answer = link_send(PKT_CHECK, reinterpret_cast<const uint8_t*>(check.data()),
                               static_cast<int>(check.size()), true);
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
                    xfer_message(con_format(27, "s", arg));
                    send_abort();
                }
                answer = link_flush_data();
                if (xfer.verbose) xfer_window_progress(count, static_cast<int32_t>(size), link_state.error_count);
                break;
            }
            int sent = 0;
            answer = link_put_data_byte(static_cast<uint8_t>(c), &sent);
            if (answer) break;
            if (break_count != 0) send_abort();
            ++count;
            if (xfer.verbose && sent) xfer_window_progress(count, static_cast<int32_t>(size), link_state.error_count);
        }
    }
    show_answer(answer);
}

void send_all(int count, char** names) {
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
        } else {
            send_file(names[i]);
        }
    }
    if (xfer.verbose) xfer_window_close();
}

void send_handshake() {
    link_send(PKT_ACK, nullptr, 0, false);
    Packet* p = link_receive(60);
    if (break_count != 0) send_abort();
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
    if (xfer.checked && xfer.window == 0) xfer.window = 1;
    link_state.batching = true;
    link_catch_breaks();
    send_handshake();
    send_all(argc - i, argv + i);
    xfer_print_log();
    return 0;
}
