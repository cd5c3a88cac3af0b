// The line driver daemon: its line table, its record file and its event
// loop. main.cpp holds only the command line.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records.h"
#include "target.h"

struct LineConf {
    std::string name;
    uint32_t kind = 0;   // LineKind
    std::string target;  // command, HOST:PORT, "DEVICE [BAUD]", empty for dial
    LineOptions options; // from the line's key=value words and the defaults before it
    std::string log;     // the log= option's file, "" none
    int source_line = 0;  // where the item is in the table's text: its line (1 the first)
    size_t target_at = 0; // and the byte of that line where the target begins
};

// The line table as it was read: a write-back (DRV_KEEP) goes only into
// the very file the driver read.
struct ConfStamp {
    bool known = false;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t hash = 0;   // of the text
};
ConfStamp conf_stamp_of(const std::string& path, const std::string& text);

struct DriverConf {
    std::string name = "Lines";
    uint8_t flags = 0;
    std::vector<LineConf> lines;
    ConfStamp stamp;   // set by conf_load
};

inline constexpr size_t LINED_MAX_LINES = 256;
inline constexpr size_t LINED_SPARE_LINES = 32;
inline constexpr uint32_t LINED_DRIVER_NAME_ROOM = 80;  // the name item's 79 characters and a NUL
inline constexpr uint32_t LINED_LINE_NAME_ROOM = 32;    // a line name's 31 and a NUL
// The state of a hole: never free, so no client connects it.
inline constexpr uint16_t LINE_GONE = 3;

// The line table. "" on success, else "FILE:LINE: message".
std::string conf_parse(const std::string& text, const std::string& file, DriverConf& out);
std::string conf_load(const std::string& path, DriverConf& out);

// The table's text with one line's target words replaced and every other
// byte (comments, options, other items, blanks) as it was: the item is the
// `occurrence`-th (0 the first) line item named `name`, and must still be
// of `kind`. The result reads back with exactly that target. A ConfEdit
// code; *why says what stood in the way.
enum ConfEdit { CONF_EDITED = 0, CONF_EDIT_NO_ITEM, CONF_EDIT_BAD_TARGET, CONF_EDIT_NOT_TEXT };
ConfEdit conf_edit_target(const std::string& text, const std::string& file, const std::string& name,
                          int occurrence, uint32_t kind, const std::string& target, std::string& out,
                          std::string* why);

// Line options (key=value words). option_apply sets one option and returns
// "" or what is wrong with the word; options_resolve applies the words in
// order to the defaults (later words win) and then gives the charset its
// profile's default unless one was named.
std::string option_apply(const std::string& key, const std::string& value, LineOptions& o);
std::string option_check(const std::string& word, std::string& key, std::string& value);
std::string options_resolve(const std::vector<std::pair<std::string, std::string>>& words, LineOptions& o,
                            std::string* log = nullptr);
const char* profile_name(uint32_t profile);

// The record file in memory. Clients may write anywhere in it, so the
// driver finds its records by offsets of its own, never by the far
// pointers in the shared file.
struct Record {
    uint8_t* base = nullptr;
    size_t size = 0;
    uint32_t lines_at = 0;
    uint32_t driver_name_at = 0;
    std::vector<uint32_t> params_at, ring_at, options_at, name_at, status_at, kinds;  // for every slot there is room for
    DriverInfo* info() const { return reinterpret_cast<DriverInfo*>(base + DRV_INFO_OFFSET); }
    LineEntry* entry(int i) const { return reinterpret_cast<LineEntry*>(base + lines_at) + i; }
    uint8_t* params(int i) const { return base + params_at[i]; }
    RingHeader* ring(int i) const { return reinterpret_cast<RingHeader*>(base + ring_at[i]); }
    uint8_t* ring_data(int i) const { return reinterpret_cast<uint8_t*>(ring(i) + 1); }
    LineStatus* status(int i) const { return reinterpret_cast<LineStatus*>(base + status_at[i]); }
    uint32_t kind(int i) const { return kinds[i]; }
    std::vector<std::string> names;  // the driver's own copy of the line names
    std::vector<LineOptions> opts;   // the driver's own copy; the published one is the clients'
    // Each slot's screen size (DRV_SIZE), kept across connects and reloads.
    std::vector<uint16_t> rows, cols;
    std::vector<std::string> log_specs;  // each line's log= option
    const LineOptions& options(int i) const { return opts[i]; }
    std::string target(int i) const;   // the target text as it stands now
    std::string dial_text(int i) const;
};

inline constexpr uint32_t LINED_RING_SIZE = RING_MIN_SIZE;  // the ring's size field is the clients' only

// Creates the record file at `path` (replacing a stale one), sized and
// filled from the table, and maps it. "" on success, else a message.
// The file has room for LINED_SPARE_LINES lines more than the table has (up
// to LINED_MAX_LINES), for tables re-read while the driver runs.
std::string record_create(const std::string& path, const DriverConf& conf, int vector, Record& rec);
uint32_t record_room(size_t lines);
// The driver's name and flags; slot i as a line of the table (a connected
// line's running record is left to its next connect); slot i as a hole,
// a removed line's place among lines that are still there.
void record_set_driver(Record& rec, const DriverConf& conf);
void record_set_line(Record& rec, int i, const LineConf& lc);
void record_set_hole(Record& rec, int i);
void record_unmap(Record& rec);

// Claims vector v: refuses a number whose socket answers, clears stale
// files, binds and listens on int<v>.sock. Returns the listening socket,
// or -1 with *taken true when the number is in use, false for other errors
// (message in err).
int lined_claim_socket(int v, bool* taken, std::string& err);

// True when something answers on vector v's socket.
bool lined_vector_answers(int v);

// Runs the driver on a listening socket and a created record until
// SIGTERM or SIGINT; then hangs up every line and removes both files.
int lined_serve(int listen_fd, Record& rec, const DriverConf& conf, const std::string& conf_path, int vector,
                const std::string& record_path, const std::string& socket_path);

// The command line: veldrv start|stop|list ...
int lined_main(int argc, char** argv);
