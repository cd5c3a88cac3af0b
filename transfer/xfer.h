// Messages and the progress window of the transfer tools.
#pragma once
#include <cstdint>
#include <string>

// The largest window: 64 packets on the way, with numbers 1..127, leave a
// receiver able to tell a packet ahead of a gap from a repeat.
inline constexpr int XFER_MAX_WINDOW = 64;
// After an abort: seconds without a frame that end the wait for the host
// to stop sending, and the longest wait in all.
inline constexpr int XFER_DRAIN_QUIET = 2;
inline constexpr int XFER_DRAIN_LIMIT = 15;

struct XferState {
    int16_t verbose = 0;
    int window = 0;        // -wN: up to N data packets on the way, numbered answers (0: one at a time)
    bool checked = false;  // -c: file modes in the headers, each file's size and digest after it
    // -P (with -x): data packets acknowledged and held by place in the file,
    // and a window of up to PROTO_WIDE_WINDOW packets.
    bool placed = false;
    bool have_log = false;
    std::string message_log;
    bool window_open = false;
};
extern XferState xfer;

// Window geometry and rows.
inline constexpr int XFER_TOP = 3, XFER_LEFT = 9, XFER_ROWS = 18, XFER_COLS = 60;
inline constexpr int XFER_VALUE_COL = 42;

uint16_t xfer_value_attr(uint16_t base);
uint16_t xfer_message_attr(uint16_t base);

// printf into a std::string, never truncated.
std::string xfer_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The exit status of a tool whose host is gone (it went silent, or a
// shell's text came instead of its frames): velterm sends no reply to the
// host then, which only a shell would read.
inline constexpr int XFER_EXIT_HOST_GONE = 3;
[[noreturn]] void xfer_fatal(const char* text);
// Ends with XFER_EXIT_HOST_GONE after saying why; nothing more goes to
// the line.
[[noreturn]] void xfer_host_gone(const std::string& why);
// The link's hook when a shell's text comes instead of the host's frames.
void xfer_on_shell_text();
[[noreturn]] inline void xfer_fatal(const std::string& text) { xfer_fatal(text.c_str()); }
void xfer_message(const std::string& text);
void xfer_print_log();

void xfer_window_open();
void xfer_window_close();
void xfer_window_file(const char* name, int32_t size, int direction, uint32_t errors);
void xfer_window_progress(uint32_t moved, int32_t size, uint32_t errors);
void xfer_window_note(const char* text);

// The first word of the command line, as the tools report it.
extern const char* xfer_program_name;

// The options before the first file name, by getopt_long: letters may be
// grouped ("-vt"); -pN takes the rest of its word as the packet size (none:
// the default) and -v turns the progress window on; -wN (1..64) sets the
// window; the tool's own letters
// `own` (none takes an argument) go to `flag`. --help and --version are
// reported, not acted on; "--" ends the options.
struct XferOptions {
    bool help = false;
    bool version = false;
    bool usage_error = false;  // what was wrong is already on standard error
    int first = 1;             // index of the first file name
};
XferOptions xfer_parse_options(int argc, char** argv, const char* own, void (*flag)(char letter));
