// The driver's shared records, byte for byte as they lie in the record file
// int<v> (all numbers little-endian; a far pointer is a u32 offset from the
// start of the file, 0 = null).
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr char DRV_SIGNATURE[5] = {'V', 'E', 'L', 'O', 'R'};
inline constexpr uint8_t DRV_LAYOUT_VERSION = 1;
inline constexpr uint32_t DRV_HEADER_SIZE = 16;     // bytes 0..15: signature, version, size, status table
// The u32 at bytes 12..15: the far table of LineStatus records, one per line
// slot in line order (0: the driver publishes none).
inline constexpr uint32_t DRV_STATUS_TABLE_OFFSET = 12;
inline constexpr uint32_t DRV_INFO_OFFSET = 16;     // DriverInfo follows the header
inline constexpr uint32_t DRV_PARAMS_SIZE = 256;    // one line's parameter record
inline constexpr uint32_t DRV_DIAL_TEXT_OFFSET = 16;
inline constexpr uint32_t DRV_DIAL_TEXT_SIZE = 32;  // 31 characters and the NUL
inline constexpr uint32_t DRV_TARGET_OFFSET = 48;   // the target text (command, address, device)
inline constexpr uint32_t DRV_TARGET_SIZE = 208;

// DriverInfo flags
inline constexpr uint8_t DRV_LINE_SETUP = 0x01;
inline constexpr uint8_t DRV_DIAL = 0x02;

// LineEntry states
inline constexpr uint16_t LINE_FREE = 0;
inline constexpr uint16_t LINE_CONNECTED = 1;
inline constexpr uint16_t LINE_COMMAND = 2;  // busy: a host-requested local command runs

// Counters, in order.
enum { CTR_RECEIVED = 0, CTR_SENT = 1, CTR_READS = 2, CTR_WRITES = 3, CTR_ERRORS = 4 };

// Every field lies on its natural boundary, so the structs need no packing
// and their fields can be used atomically; the asserts below hold the layout
// to the file's. Clients refuse a line table or ring off its boundary.
struct DriverInfo {
    uint32_t name;        // far text
    uint32_t lines;       // far table of line_count LineEntry
    uint16_t int_number;
    int16_t current;      // line that velterm shows, -1 = none
    uint16_t line_count;
    uint8_t flags;
    uint8_t pad;
};

struct LineEntry {
    uint32_t name;        // far text
    uint32_t params;      // far parameter record (256 bytes)
    uint16_t state;
    uint16_t hotkey;      // 0 none, 1..10
    int32_t counters[5];
};

// The driver's own part of the parameter record (bytes 0..15).
struct LineParamsHead {
    uint32_t ring;        // far RingHeader
    uint32_t kind;        // LineKind
    uint32_t options;     // far LineOptions, 0 = none (every option at its default)
    // The line's screen size as last set by DRV_SIZE (24 x 80 until then):
    // what its pty's window size or telnet's NAWS says. Kept by the driver
    // across connects; a client reads it, never writes it.
    uint16_t rows;
    uint16_t cols;
};

// A line's options from the line table (key=value words), published by the
// driver so that velterm and `veldrv list` read what the line was given.
enum : uint32_t { PROFILE_CLASSIC = 0, PROFILE_XTERM = 1 };
enum : uint32_t { COMMANDS_ASK = 0, COMMANDS_ALL = 1, COMMANDS_NONE = 2 };
enum : uint32_t { NEWLINE_CR = 0, NEWLINE_CRLF = 1, NEWLINE_LF = 2 };
enum : uint32_t { LOG_FORMAT_RAW = 0, LOG_FORMAT_TEXT = 1 };
enum : uint32_t { VIEW_TEXT = 0, VIEW_HEX = 1 };

inline constexpr uint32_t KEYS_PREFIX_SET = 0x100, KEYS_PREFIX_MASK = 0x1FF, KEYS_HOTKEYS_OFF = 1u << 16;
inline constexpr uint64_t OPT_SPOOL_DEFAULT = 256ull << 20;
inline constexpr uint32_t OPT_HISTORY_DEFAULT = 10000;
inline constexpr uint32_t OPT_HISTORY_MAX = 1000000;
inline constexpr uint32_t OPT_CHARSET_SIZE = 32;
inline constexpr uint32_t OPT_INIT_SIZE = 80;
inline constexpr uint32_t OPT_DIALCMD_SIZE = 32;
inline constexpr uint32_t OPT_DOWNLOADS_SIZE = 48;
// overwrite=: ask the user, never (a free name), always (a writable file).
enum : uint32_t { OVERWRITE_ASK = 0, OVERWRITE_NEVER = 1, OVERWRITE_ALWAYS = 2 };
// clipboard=: as the profile says (on for xterm lines), on, off.
enum : uint32_t { CLIPBOARD_PROFILE = 0, CLIPBOARD_ON = 1, CLIPBOARD_OFF = 2 };

struct LineOptions {
    uint32_t size = sizeof(LineOptions);  // a client refuses a record of another size
    uint32_t profile = PROFILE_CLASSIC;
    uint32_t commands = COMMANDS_ASK;
    uint32_t history = OPT_HISTORY_DEFAULT;  // scrollback rows, 0 none
    uint64_t spool = OPT_SPOOL_DEFAULT;      // spool limit in bytes, 0 no spool
    uint32_t newline = NEWLINE_CR;           // what Enter sends on a raw line
    uint32_t lfcr = 0;                       // 1: a bare LF from the host shows as CR LF
    char charset[OPT_CHARSET_SIZE] = "CP437";  // the host's character set, an iconv name
    char init[OPT_INIT_SIZE] = "ATZ";          // modem initialisation
    char dialcmd[OPT_DIALCMD_SIZE] = "ATDT";   // modem dial prefix, the number follows
    uint32_t log_format = LOG_FORMAT_RAW;      // how the line's log is written (log=, log-format=)
    uint32_t log_time = 0;                     // 1: each line of the log starts with its time
    uint32_t silence = 0;                      // seconds of no output that mark the line quiet, 0 never
    uint32_t echo = 0;                         // 1: velterm shows what it sends (local echo)
    uint32_t view = VIEW_TEXT;                 // VIEW_HEX: velterm shows the line's bytes in hex
    uint32_t overwrite = OVERWRITE_ASK;        // may a received file replace an existing one (overwrite=)
    uint32_t clipboard = CLIPBOARD_PROFILE;    // may the host set the cut file (OSC 52, clipboard=)
    char downloads[OPT_DOWNLOADS_SIZE] = "";   // where received files go (downloads=), "" the default
    // An xterm line's keys: bits 0..8 its command key (prefix=; 0 velterm's
    // own, else KEYS_PREFIX_SET | the control byte), KEYS_HOTKEYS_OFF (hotkeys=off).
    uint32_t keys = 0;
};

// What the driver sees of a line as it runs, published for velterm and
// `veldrv list`: the marks (set by the driver as output comes, the
// activity and bell marks cleared by the client that shows the line) and
// the log the driver writes. flags is changed atomically by both sides.
enum : uint32_t {
    STATUS_ACTIVITY = 0x01,   // output came while the line was not shown
    STATUS_BELL = 0x02,       // a bell came while the line was not shown
    STATUS_SILENT = 0x04,     // no output for the line's silence= seconds
    STATUS_LOG = 0x08,        // the driver writes the line's log (log[] names it)
    STATUS_LOG_FAILED = 0x10, // the log could not be written and was stopped (log[] names it)
};
inline constexpr uint32_t STATUS_LOG_SIZE = 448;
struct LineStatus {
    uint32_t size;            // sizeof(LineStatus); a client ignores a record of another size
    uint32_t flags;           // STATUS_* bits
    int64_t last_output;      // when the line last received bytes (ms since the epoch), 0 never
    // A pty line's terminal lent to one client for its writes (DRV_LEND):
    // lent is the lend's nonzero number while it holds (the driver sets it,
    // and clears it when the line ends, connects anew or the holder goes);
    // writing is the lend's number while its holder is inside a write of
    // its own (0 otherwise), queued is nonzero while the driver holds bytes
    // for the line. The holder writes only with queued clear after setting
    // writing, and the driver only with writing clear after raising queued
    // (both sequentially consistent), so queued bytes keep their turn.
    uint32_t lent;
    uint32_t writing;
    uint32_t queued;
    // What the holder wrote itself, counted by it; the driver adds it to
    // the line's counters.
    uint32_t lent_writes;
    uint32_t lent_bytes;
    // The lend's holder reading the terminal too (DRV_LEND_READ): read_lent
    // is the lend's number while the driver leaves the terminal's output to
    // the holder, which then puts what it reads into the line's ring itself.
    // reading is the lend's number while the holder is inside such a read
    // (from before its read to after it published head); the driver, taking
    // the terminal back, clears read_lent first and reads only with reading
    // clear. fed_head is how far the driver has taken the holder's bytes
    // into the log, marks and counters (the holder never writes over a byte
    // before it); fed_asked is raised by the holder when it tells the
    // driver of new bytes and cleared by the driver before it looks.
    uint32_t read_lent;
    uint32_t reading;
    uint32_t fed_head;
    uint32_t fed_asked;
    uint32_t reserved[3];
    char log[STATUS_LOG_SIZE]; // the log's path, NUL-terminated, "" none
};

// Receive ring: one producer (the driver), one consumer (the client reading
// the line). head and tail count bytes modulo 2^32; data follows the header.
struct RingHeader {
    uint32_t size;        // bytes of data, a power of two
    uint32_t head;        // written by the driver (release)
    uint32_t tail;        // written by the consumer (release)
    uint32_t flags;       // RING_* bits
    uint32_t reads;       // receive calls that returned data, kept by the consumer
    uint32_t waiter;      // the token of the client whose RING_WAITING the driver answers (0: none)
    uint32_t reserved[2];
};

static_assert(sizeof(DriverInfo) == 16);
static_assert(sizeof(LineEntry) == 32);
static_assert(sizeof(LineParamsHead) == 16 && offsetof(LineParamsHead, rows) == 12 &&
              offsetof(LineParamsHead, cols) == 14);
static_assert(sizeof(RingHeader) == 32);
static_assert(sizeof(LineOptions) == 256);
static_assert(sizeof(LineStatus) == 512);
static_assert(offsetof(LineOptions, log_format) == 176 && offsetof(LineStatus, log) == 64 &&
              offsetof(LineStatus, lent) == 16 && offsetof(LineStatus, lent_bytes) == 32 &&
              offsetof(LineStatus, read_lent) == 36 && offsetof(LineStatus, fed_asked) == 48);
static_assert(offsetof(LineOptions, spool) == 16 && offsetof(LineOptions, charset) == 32 &&
              offsetof(LineOptions, init) == 64 && offsetof(LineOptions, dialcmd) == 144);
static_assert(offsetof(DriverInfo, int_number) == 8 && offsetof(DriverInfo, current) == 10 &&
              offsetof(DriverInfo, line_count) == 12 && offsetof(DriverInfo, flags) == 14);
static_assert(offsetof(LineEntry, state) == 8 && offsetof(LineEntry, hotkey) == 10 &&
              offsetof(LineEntry, counters) == 12);
static_assert(offsetof(RingHeader, head) == 4 && offsetof(RingHeader, tail) == 8 &&
              offsetof(RingHeader, flags) == 12 && offsetof(RingHeader, reads) == 16 &&
              offsetof(RingHeader, waiter) == 20);

inline constexpr uint32_t RING_FAILED = 0x01;   // the line ended; nothing more will come
inline constexpr uint32_t RING_STALLED = 0x02;  // the driver stopped reading the line: ring full
// Set by the consumer named in `waiter` before it sleeps: the driver sends
// it a wake-up with the next data and clears the bit (no call per wait).
inline constexpr uint32_t RING_WAITING = 0x04;
inline constexpr uint32_t RING_MIN_SIZE = 65536;

inline constexpr uint16_t LINE_DEFAULT_ROWS = 24;
inline constexpr uint16_t LINE_DEFAULT_COLS = 80;
inline constexpr uint16_t LINE_MAX_SIZE = 4096;  // rows or columns DRV_SIZE takes

enum LineKind : uint32_t { KIND_PTY = 1, KIND_TCP = 2, KIND_TELNET = 3, KIND_SERIAL = 4, KIND_DIAL = 5, KIND_MODEM = 6 };
