// velrecv: stores the files that the host sends, answering every packet
// until the host's end packet.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "../console/paths.h"
#include "../console/cli.h"
#include "../console/strings.h"
#include "link.h"
#include "xfer.h"

namespace {

int16_t require_dir = 0;
int16_t dest_is_dir = 0;
const char* dest_path = "";

// The receive loop's state.
FILE* out_file = nullptr;
std::string out_path;
uint8_t last_seq = 0xFF;
int32_t announced = 0;
uint32_t received = 0;
int failures = 0;
// Set when bytes the host was told had arrived could not be kept; the end
// packet then gets exit code 1.
bool store_failed = false;

void answer(uint8_t type) { link_send(type, nullptr, 0, false); }

// Closes the output file; a failure to write out its last bytes is a write
// failure like any other.
void close_output() {
    if (!out_file) return;
    bool ok = fflush(out_file) == 0;
    ok = (fclose(out_file) == 0) && ok;
    out_file = nullptr;
    if (!ok) {
        store_failed = true;
        xfer_message(con_str(24));
    }
}

std::string packet_text(const Packet* p) {
    const char* d = reinterpret_cast<const char*>(p->data);
    return std::string(d, strnlen(d, p->len));
}

[[noreturn]] void recv_abort() {
    answer(PKT_ABORT);
    xfer_fatal(nullptr);
}

}  // namespace

void recv_check_destination(int require, const char* dest) {
    struct stat st {};
    if (stat(dest, &st) == 0 && S_ISDIR(st.st_mode)) {
        dest_is_dir = 1;
    } else if (require) {
        std::string text = con_format(19, "s", dest);
        answer(PKT_ABORT);
        xfer_fatal(text);
    }
    dest_path = dest;
}

// The name a header asks for, without any drive or directory part; empty
// when it names no file that may be written inside the destination.
std::string recv_safe_name(const std::string& name) {
    size_t cut = name.find_last_of("\\/:");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base == "." || base == "..") return {};
    return base;
}

FILE* recv_open_file(const Packet* p, std::string& path, int32_t* size) {
    const char* d = reinterpret_cast<const char*>(p->data);
    const size_t len = p->len;
    const int text = len > 0 ? d[0] : 0;
    // Fields of the header, read only within its length.
    std::string name, size_text;
    if (len > 2) {
        size_t n = strnlen(d + 2, len - 2);
        name.assign(d + 2, n);
        size_t at = 2 + n + 1;
        if (at < len) size_text.assign(d + at, strnlen(d + at, len - at));
    }
    long v = strtol(size_text.c_str(), nullptr, 10);
    *size = static_cast<int32_t>(v);

    FILE* f = nullptr;
    if (dest_is_dir) {
        std::string base = recv_safe_name(name);
        path = path_join(dest_path, base);
        if (!base.empty()) f = fopen(path.c_str(), text ? "w" : "wb");
    } else {
        path = dest_path;
        f = fopen(path.c_str(), text ? "w" : "wb");
    }
    if (!f) {
        xfer_message(con_format(23, "s", path.c_str()));
        answer(PKT_REFUSE);
        return nullptr;
    }
    answer(PKT_ACK);
    return f;
}

// Text and binary files are written alike: the disk's line end is LF. Each
// packet is written out before it is acknowledged, so an acknowledgement
// means the bytes reached the file.
int recv_write_data(FILE* f, const Packet* p) {
    bool ok = fwrite(p->data, 1, p->len, f) == p->len;
    ok = ok && fflush(f) == 0;
    if (!ok) {
        xfer_message(con_str(24));
        answer(PKT_REFUSE);
        return 1;
    }
    answer(PKT_ACK);
    return 0;
}

[[noreturn]] void recv_loop() {
    for (;;) {
        Packet* p = link_receive(60);
        if (break_count != 0) recv_abort();
        switch (p->type) {
        case PKT_END:
            close_output();
            if (xfer.verbose) xfer_window_close();
            if (store_failed) {
                xfer_print_log();
                exit(1);
            }
            exit(0);
        case PKT_FILE:
            close_output();
            received = 0;
            out_file = recv_open_file(p, out_path, &announced);
            if (xfer.verbose)
                xfer_window_file(out_path.c_str(), announced, 2, link_state.error_count);
            last_seq = 0xFF;
            break;
        case PKT_DATA:
            if (!out_file) {
                std::string text = con_str(21);
                link_send(PKT_REFUSE, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                          false);
                fputs(text.c_str(), stderr);
            } else if (last_seq == 0xFF || p->seq == last_seq + 1 || (last_seq == 127 && p->seq == 1)) {
                last_seq = p->seq;
                if (recv_write_data(out_file, p) != 0) {
                    store_failed = true;
                    fclose(out_file);
                    out_file = nullptr;
                }
                received += p->len;
                if (xfer.verbose) xfer_window_progress(received, announced, link_state.error_count);
            } else if (p->seq > last_seq) {
                xfer_message(con_str(25));
                answer(PKT_REFUSE);
            } else {
                answer(PKT_ACK);
            }
            break;
        case PKT_RETRY:
            if (failures++ < 3) continue;
            xfer_fatal(con_str(20));
        case PKT_REFUSE:
            close_output();
            xfer_message(packet_text(p));
            answer(PKT_ACK);
            last_seq = 0xFF;
            break;
        case PKT_ABORT:
            xfer_fatal(packet_text(p));
        default:
            xfer_fatal(con_format(22, "d", static_cast<int>(p->type)));
        }
        failures = 0;
    }
}

int main(int argc, char** argv) {
    xfer_program_name = argc > 0 ? argv[0] : "velrecv";
    signal(SIGINT, SIG_IGN);
    const XferOptions o = xfer_parse_options(argc, argv, "df", [](char letter) { require_dir = letter == 'd'; });
    if (o.version) {
        cli_print_version("velrecv");
        return 0;
    }
    con_load_strings("file.str");
    const std::string usage = con_format(18, "s", cli_program_name(xfer_program_name).c_str());
    if (o.help) {
        std::printf("%s\n", usage.c_str());
        return 0;
    }
    const int i = o.first;
    if (o.usage_error || argc - i != 1) xfer_fatal(usage);
    if (link_bind() != 0) xfer_fatal(con_format(2, "s", xfer_program_name));
    if (xfer.verbose) xfer_window_open();
    recv_check_destination(require_dir, argv[i]);
    answer(PKT_ACK);
    link_catch_breaks();
    recv_loop();
}
