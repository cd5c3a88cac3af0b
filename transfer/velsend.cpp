// velsend: sends local files to the host, each as a header and numbered data
// packets, every packet acknowledged before the next leaves.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void send_refusal() {
    link_send(PKT_REFUSE, nullptr, 0, true);
    if (break_count != 0) send_abort();
}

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
    int get() { return bin ? getc(bin) : text.get(); }
    bool failed() const { return bin ? ferror(bin) != 0 : text.error(); }
};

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
        xfer_message(con_format(6, "s", arg));
        send_refusal();
        return;
    }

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
    size_t escaped = 0;
    for (unsigned char c : header) escaped += link_needs_escape(c) ? 2 : 1;
    if (escaped > LINK_MAX_DATA) {
        // The header would not fit one frame: refuse the file rather than
        // send a cut name.
        xfer_message(con_format(26, "s", arg));
        send_refusal();
        return;
    }

    if (xfer.verbose) xfer_window_file(name.c_str(), static_cast<int32_t>(size), 1, link_state.error_count);
    Packet* answer = link_send(PKT_FILE, reinterpret_cast<const uint8_t*>(header.data()),
                               static_cast<int>(header.size()), true);
    if (!answer) {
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
            xfer_message(con_format(4, "s", names[i]));
            send_refusal();
        } else if (S_ISDIR(st.st_mode)) {
            xfer_message(con_format(5, "s", names[i]));
            send_refusal();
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
    const XferOptions o = xfer_parse_options(argc, argv, "t", [](char) { text_mode = 1; });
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
    link_catch_breaks();
    send_handshake();
    send_all(argc - i, argv + i);
    xfer_print_log();
    return 0;
}
