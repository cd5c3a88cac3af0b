// Messages and the progress window: without -v messages go straight to
// standard error; with -v they go into the window's message row and a log
// that is printed when the tool ends.
#include "xfer.h"

#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "../console/cli.h"
#include "../console/events.h"
#include "../console/handback.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "link.h"
#include "../console/sysfile.h"

// State shared by the whole tool: option parsing sets verbose, window and placed, the window
// functions keep window_open true only between open and close, and messages collect in message_log
// until xfer_print_log writes them.
XferState xfer;
const char* xfer_program_name = "";

// Reads the options common to the tools and passes letters listed in own to flag. Results go
// partly into the returned struct and partly straight into xfer and link_state. A bad option does
// not stop the loop; it sets usage_error, and the caller must act on it. xfer_program_name has to
// be set first, as the error texts use it.
XferOptions xfer_parse_options(int argc, char** argv, const char* own, void (*flag)(char letter)) {
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"verbose", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    // The leading '+' ends parsing at the first operand, so later names starting with '-' stay
    // operands. The ':' after it makes getopt return ':' for a missing argument instead of '?'.
    // With "p::" the value must be attached, and a bare -p leaves optarg null.
    const std::string shorts = std::string("+:hVvPp::w:x:") + own;
    const std::string name = cli_program_name(xfer_program_name);
    XferOptions o;
    // Silences getopt's own messages, since cli_report_bad_option reports the error below.
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, shorts.c_str(), long_options, nullptr)) != -1) {
        switch (c) {
        case 'h': o.help = true; break;
        case 'V': o.version = true; break;
        case 'v': xfer.verbose = 1; break;
        case 'P': xfer.placed = true; break;
        case 'p': link_state.packet_size = link_parse_packet_size(optarg ? optarg : ""); break;
        case 'w': {
            // -wN: the host's own program keeps up to N packets on the way.
            char* end = nullptr;
            long n = strtol(optarg, &end, 10);
            // end == optarg catches a value without digits and *end catches trailing text, so
            // "12k" is refused rather than read as 12.
            if (end == optarg || *end != '\0' || n < 1 || n > PROTO_WIDE_WINDOW) {
                fprintf(stderr, "%s: -w takes a window of 1 to %d packets\n", name.c_str(), PROTO_WIDE_WINDOW);
                o.usage_error = true;
            } else {
                xfer.window = static_cast<int>(n);
            }
            break;
        }
        case 'x': {
            // -xN: every frame carries a CRC-32C, data packets up to N bytes.
            char* end = nullptr;
            long n = strtol(optarg, &end, 10);
            if (end == optarg || *end != '\0' || n < 1 || n > PROTO_BIG_DATA) {
                fprintf(stderr, "%s: -x takes a packet size of 1 to %d bytes\n", name.c_str(), PROTO_BIG_DATA);
                o.usage_error = true;
            } else {
                link_state.checked_frames = true;
                link_state.big_size = static_cast<int>(n);
            }
            break;
        }
        case ':':
        case '?':
            cli_report_bad_option(name.c_str(), c, argv);
            o.usage_error = true;
            break;
        default: flag(static_cast<char>(c)); break;
        }
    }
    // A window above 64 needs packets told apart by place, which checked
    // frames carry.
    if (xfer.placed && !link_state.checked_frames) xfer.placed = false;
    // Tested after the loop because -P and -x may come after -w on the command line.
    if (xfer.window > (xfer.placed ? PROTO_WIDE_WINDOW : XFER_MAX_WINDOW)) {
        fprintf(stderr, "%s: -w takes a window of 1 to %d packets without -P and -x\n", name.c_str(), XFER_MAX_WINDOW);
        o.usage_error = true;
    }
    // Index of the first operand; it equals argc when no file was named.
    o.first = optind;
    return o;
}

namespace {

// Screen state taken by xfer_window_open and put back by xfer_window_close. There is one set, so
// opens must not nest.
int saved_row = 0, saved_col = 0;
ConBlock saved_rect;
int spare_was = -1;   // the view's spare row before the window opened

void put_at(int row, int col, const std::string& text) {
    con_set_cursor(row, col);
    con_put_string(text.c_str());
}

}  // namespace

// Forces the low four bits to 6 and sets bit 0x0100, keeping the other bits of base: 0x001F
// becomes 0x0116.
uint16_t xfer_value_attr(uint16_t base) { return static_cast<uint16_t>((base & 0xFFF6) | 0x0006 | 0x0100); }
// Same scheme with the low four bits forced to 4: 0x001F becomes 0x0114.
uint16_t xfer_message_attr(uint16_t base) { return static_cast<uint16_t>((base & 0xFFF4) | 0x0004 | 0x0100); }

std::string xfer_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and ap stays fresh for
    // the real pass.
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One extra byte for the NUL that vsnprintf writes, trimmed off again afterwards. A zero
        // or negative n leaves the result empty.
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

void xfer_print_log() {
    // Started by velterm, every message is already in the handback file.
    if (handback_open()) return;
    if (xfer.verbose && xfer.have_log && !xfer.message_log.empty()) {
        fputs(safe_text(xfer.message_log).c_str(), stderr);
        fflush(stderr);
    }
}

void xfer_fatal(const char* text) {
    // The window closes before anything is printed, since restoring the saved rectangle later
    // could paint over the text.
    if (xfer.verbose && xfer.window_open) xfer_window_close();
    xfer_print_log();
    if (text && !handback_message(text)) fprintf(stderr, "%s\n", safe_text(text).c_str());
    exit(1);
}

void xfer_host_gone(const std::string& why) {
    link_drop_out();
    if (xfer.verbose && xfer.window_open) xfer_window_close();
    xfer_print_log();
    fprintf(stderr, "%s\n", safe_text(why).c_str());
    // A status of its own, so that a caller can tell a vanished host from the exit(1) failures.
    exit(XFER_EXIT_HOST_GONE);
}

void xfer_on_shell_text() { xfer_host_gone(con_str(50)); }

void xfer_message(const std::string& text) {
    // Under velterm a message written on the terminal would be painted over
    // by its repaint: it goes back to velterm, which shows it until a key.
    const bool handed = handback_message(text);
    if (!xfer.verbose) {
        if (!handed) fprintf(stderr, "%s\n", safe_text(text).c_str());
        return;
    }
    xfer.message_log += text;
    xfer.message_log += '\n';
    xfer.have_log = true;
    // The window row shows only the first 26 characters; the log keeps the full text.
    if (xfer.window_open) xfer_window_note(text.c_str());
}

void xfer_window_open() {
    saved_row = con_screen.cursor_row;
    saved_col = con_screen.cursor_col;
    con_set_cursor_shape(0);
    con_mouse_show(0);
    // Must come before the clear and the box, or closing would put back the window itself.
    saved_rect = con_save_rect(XFER_TOP, XFER_LEFT, XFER_ROWS, XFER_COLS);
    // One row short, the status row shows over the host's last row, under the window.
    spare_was = con_spare_row();
    con_set_spare_row(CON_ROWS - 2);
    con_set_attr(con_screen.base_attr);
    con_clear_rect(XFER_TOP, XFER_LEFT, XFER_ROWS, XFER_COLS);
    con_draw_box(XFER_TOP, XFER_LEFT, XFER_ROWS, XFER_COLS);
    for (int i = 0; i < 8; ++i) {
        const std::string label = con_str(8 + i);
        // Right-aligns the labels to end in column 40, on rows 5, 7 and so on to 19. A label of 10
        // characters starts at column 31.
        put_at(5 + 2 * i, 41 - static_cast<int>(label.size()), label);
    }
    xfer.window_open = true;
    con_present();
}

void xfer_window_close() {
    con_restore_rect(saved_rect, XFER_TOP, XFER_LEFT, XFER_ROWS, XFER_COLS);
    con_set_spare_row(spare_was);
    con_set_cursor(saved_row, saved_col);
    xfer.window_open = false;
    con_present();
}

void xfer_window_file(const char* name, int32_t size, int direction, uint32_t errors) {
    con_set_attr(xfer_value_attr(con_screen.base_attr));
    // Cut and padded to exactly 23 columns, so a short name wipes out a longer one before it.
    put_at(7, XFER_VALUE_COL, xfer_printf("%-23.23s", name));
    put_at(9, XFER_VALUE_COL, xfer_printf("%-20li", static_cast<long>(size)));
    put_at(11, XFER_VALUE_COL, con_str(direction == 1 ? 16 : 17));
    put_at(13, XFER_VALUE_COL, xfer_printf("%-20s", "0"));
    put_at(15, XFER_VALUE_COL, xfer_printf("%-5s", "0%"));
    put_at(17, XFER_VALUE_COL, xfer_printf("%-20li", static_cast<long>(errors)));
    // Blanks the note left by the previous file.
    put_at(19, XFER_VALUE_COL, xfer_printf("%-26.26s", ""));
    con_present();
}

void xfer_window_progress(uint32_t moved, int32_t size, uint32_t errors) {
    con_set_attr(xfer_value_attr(con_screen.base_attr));
    put_at(13, XFER_VALUE_COL, xfer_printf("%-20li", static_cast<long>(moved)));
    // The product is taken in 64 bits because moved * 100 would wrap in 32 bits beyond about 42.9
    // million bytes. The division truncates: 1500 of 4000 shows 37%. An empty file skips the
    // division and shows 100%.
    if (size > 0)
        put_at(15, XFER_VALUE_COL,
               xfer_printf("%li%c", static_cast<long>(static_cast<int64_t>(moved) * 100 / size), '%'));
    else
        put_at(15, XFER_VALUE_COL, "100%");
    put_at(17, XFER_VALUE_COL, xfer_printf("%-20li", static_cast<long>(errors)));
    con_present_paced();
}

void xfer_window_note(const char* text) {
    con_set_attr(xfer_message_attr(con_screen.base_attr));
    put_at(19, XFER_VALUE_COL, xfer_printf("%-26.26s", text));
    con_present();
}
