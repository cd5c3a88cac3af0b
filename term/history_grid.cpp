// The history of an xterm line: the grid rows that leave the top of its main
// screen, with their characters, marks, colours and renditions, in
// TMP/hsx<v>.<n> beside the classic history. A row is a record of its own
// length, trimmed of trailing blanks, so a short line costs a few bytes
// whatever the screen's width: the file is a log of records, the oldest
// kept one at `start`, and only the records' offsets stay in memory.
//
// The file: a 64-byte header (magic "VLHGRID1", capacity, start, end, rows
// ever written) and the records: u32 length, then the row: u8 flags (1:
// wrapped), u16 cells, and each cell a tag byte (bits 0..2 the cell's
// flags, 8: a new pen follows as u32 fg, u32 bg, u16 attr; 16: the
// character is one ASCII byte, else a u32; with marks a u8 count and the
// characters). Space before `start` is punched out of the file (or the
// live part is copied to a new file where the file system cannot).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "../console/paths.h"
#include "../console/sysfile.h"
#include "lines_internal.h"

namespace {

constexpr char MAGIC[8] = {'V', 'L', 'H', 'G', 'R', 'I', 'D', '1'};
constexpr off_t HEADER_BYTES = 64;
constexpr size_t PENDING_MAX = 256 << 10;   // bytes of records written at once
constexpr uint32_t RECORD_MAX = 4 + 3 + 4096 * (1 + 10 + 1 + 4 * 8);
constexpr uint64_t PUNCH_STEP = 1 << 20;    // dead bytes given back at a time

enum : uint8_t { TAG_FLAGS = 0x07, TAG_PEN = 0x08, TAG_ASCII = 0x10 };

struct Header {
    char magic[8];
    uint32_t capacity;
    uint32_t reserved;
    uint64_t start;   // offset of the oldest kept record
    uint64_t end;     // offset where the next record goes
    uint64_t total;   // rows ever kept
};

struct GridHistory {
    int int_number = 0;
    int line = -1;
    int fd = -1;
    std::string path;
    uint32_t capacity = 0;
    uint64_t start = 0, end = 0, total = 0;
    uint64_t punched = HEADER_BYTES;   // the file's bytes before this are given back
    std::deque<uint64_t> offsets;      // of the kept records, oldest first (those in pending too)
    std::string pending;               // records from `written` on, not yet in the file
    uint64_t written = 0;              // the file holds the records before this
    GridHistory() = default;
    GridHistory(const GridHistory&) = delete;
    GridHistory& operator=(const GridHistory&) = delete;
    ~GridHistory() {
        if (fd >= 0) close(fd);
    }
};

std::map<std::pair<const Driver*, int>, GridHistory> histories;

template <class T>
void put_num(std::string& out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
}
template <class T>
bool get_num(const std::string& in, size_t& at, T& v) {
    if (in.size() - at < sizeof(T)) return false;
    uint64_t x = 0;
    for (size_t i = 0; i < sizeof(T); ++i) x |= static_cast<uint64_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
    at += sizeof(T);
    v = static_cast<T>(x);
    return true;
}

bool write_header(GridHistory& h) {
    Header head{};
    std::memcpy(head.magic, MAGIC, sizeof MAGIC);
    head.capacity = h.capacity;
    head.start = std::min(h.start, h.written);
    head.end = h.written;
    head.total = h.total;
    return sysfile_write_at(h.fd, reinterpret_cast<const char*>(&head), sizeof head, 0);
}

// One grid row as a record.
void encode_row(const EmuGrid& g, int row, std::string& out) {
    const EmuCell* cells = emu_grid_row(g, row);
    int n = g.cols;
    while (n > 0 && cells[n - 1] == EmuCell{}) --n;
    const size_t at = out.size();
    put_num<uint32_t>(out, 0);
    put_num<uint8_t>(out, emu_grid_row_wrapped(g, row) ? 1 : 0);
    put_num<uint16_t>(out, static_cast<uint16_t>(n));
    EmuPen pen;
    std::u32string text;
    for (int c = 0; c < n; ++c) {
        const EmuCell& cell = cells[c];
        uint8_t tag = cell.flags & TAG_FLAGS;
        const EmuPen cp{cell.fg, cell.bg, cell.attr};
        if (!(cp == pen)) tag |= TAG_PEN;
        if (cell.flags & EMU_CELL_MARKS) {
            text.clear();
            emu_cell_text(g, cell, text);
        }
        // A cell whose marks are gone from the pool keeps its base alone.
        const bool marks = (cell.flags & EMU_CELL_MARKS) && text.size() > 1;
        if (!marks) tag = static_cast<uint8_t>(tag & ~EMU_CELL_MARKS);
        const uint32_t ch = (cell.flags & EMU_CELL_MARKS) ? (text.empty() ? ' ' : static_cast<uint32_t>(text[0])) : cell.ch;
        if (!marks && ch < 0x80) tag |= TAG_ASCII;
        put_num(out, tag);
        if (tag & TAG_PEN) {
            put_num(out, cell.fg);
            put_num(out, cell.bg);
            put_num(out, cell.attr);
            pen = cp;
        }
        if (marks) {
            put_num<uint8_t>(out, static_cast<uint8_t>(std::min<size_t>(text.size(), 255)));
            for (size_t i = 0; i < text.size() && i < 255; ++i) put_num<uint32_t>(out, text[i]);
        } else if (tag & TAG_ASCII) {
            put_num<uint8_t>(out, static_cast<uint8_t>(ch));
        } else {
            put_num<uint32_t>(out, ch);
        }
    }
    const uint32_t len = static_cast<uint32_t>(out.size() - at - 4);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(len >> (8 * i));
}

// A record's row into a row of `g` (cut or padded to its width); false for
// a record that does not read as one.
bool decode_row(const std::string& rec, EmuGrid& g, int row) {
    size_t at = 0;
    uint8_t flags = 0;
    uint16_t n = 0;
    if (!get_num(rec, at, flags) || !get_num(rec, at, n)) return false;
    EmuCell* out = emu_grid_row(g, row);
    std::fill(out, out + g.cols, EmuCell{});
    emu_grid_set_wrapped(g, row, flags & 1);
    EmuPen pen;
    for (int c = 0; c < n; ++c) {
        uint8_t tag = 0;
        if (!get_num(rec, at, tag)) return false;
        if (tag & TAG_PEN) {
            if (!get_num(rec, at, pen.fg) || !get_num(rec, at, pen.bg) || !get_num(rec, at, pen.attr)) return false;
        }
        EmuCell cell;
        cell.fg = pen.fg;
        cell.bg = pen.bg;
        cell.attr = pen.attr;
        cell.flags = static_cast<uint8_t>(tag & (EMU_CELL_WIDE | EMU_CELL_RIGHT));
        std::u32string marks;
        if (tag & EMU_CELL_MARKS) {
            uint8_t count = 0;
            if (!get_num(rec, at, count) || count < 1) return false;
            for (int i = 0; i < count; ++i) {
                uint32_t ch = 0;
                if (!get_num(rec, at, ch)) return false;
                marks += static_cast<char32_t>(ch);
            }
            cell.ch = marks[0];
        } else if (tag & TAG_ASCII) {
            uint8_t ch = 0;
            if (!get_num(rec, at, ch)) return false;
            cell.ch = ch;
        } else if (!get_num(rec, at, cell.ch)) {
            return false;
        }
        if (cell.ch > 0x10FFFF) return false;
        if (c >= g.cols) continue;
        // A wide character cut by the view's edge is a blank.
        if ((cell.flags & EMU_CELL_WIDE) && c + 1 >= g.cols) cell = EmuCell{};
        out[c] = cell;
        for (size_t i = 1; i < marks.size(); ++i) emu_cell_add_mark(g, out[c], marks[i]);
    }
    emu_grid_touch(g, row);
    return true;
}

// The kept records of a file written before, found again by their lengths;
// a record that does not fit ends what is trusted.
void history_reopen(GridHistory& h) {
    Header head{};
    struct stat st {};
    if (fstat(h.fd, &st) != 0) return;
    if (pread(h.fd, &head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head.magic, MAGIC, sizeof MAGIC) != 0 || head.start < HEADER_BYTES || head.end < head.start ||
        head.end > static_cast<uint64_t>(st.st_size))
        return;
    uint64_t at = head.start;
    std::string len_bytes(4, '\0');
    while (at + 4 <= head.end) {
        if (!sysfile_read_at(h.fd, len_bytes.data(), 4, static_cast<off_t>(at))) break;
        size_t i = 0;
        uint32_t len = 0;
        get_num(len_bytes, i, len);
        if (len < 3 || len > RECORD_MAX || at + 4 + len > head.end) break;
        h.offsets.push_back(at);
        at += 4 + len;
    }
    while (h.offsets.size() > h.capacity) h.offsets.pop_front();
    h.start = h.offsets.empty() ? at : h.offsets.front();
    h.end = h.written = at;
    h.total = head.total;
    h.punched = HEADER_BYTES;
}

GridHistory* history_of(Driver* d, int line) {
    if (!d || line < 0) return nullptr;
    auto key = std::make_pair(static_cast<const Driver*>(d), line);
    auto it = histories.find(key);
    if (it != histories.end()) return it->second.fd >= 0 ? &it->second : nullptr;
    GridHistory& h = histories[key];
    h.int_number = drv_info(*d)->int_number;
    h.line = line;
    const LineOptions opts = drv_options(*d, line);
    if (opts.history == 0) return nullptr;
    h.path = line_grid_history_path(h.int_number, line);
    if (h.path.empty()) return nullptr;
    h.capacity = opts.history;
    h.fd = open(h.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (h.fd < 0) return nullptr;
    struct stat st {};
    if (fstat(h.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(h.fd);
        h.fd = -1;
        return nullptr;
    }
    h.start = h.end = h.written = HEADER_BYTES;
    history_reopen(h);
    if (h.offsets.empty() && (ftruncate(h.fd, 0) != 0 || !write_header(h))) {
        close(h.fd);
        h.fd = -1;
        return nullptr;
    }
    return &h;
}

GridHistory* history_fed() {
    const FedLine f = lines_fed();
    if (f.d) return history_of(f.d, f.line);
    return vt.cur_driver ? history_of(vt.cur_driver, current_of(vt.cur_driver)) : nullptr;
}

void fail(GridHistory& h) {
    // A disk that refuses: the history stops here rather than lie.
    close(h.fd);
    h.fd = -1;
    h.offsets.clear();
    h.pending.clear();
}

// The dead front of the file given back; where the file system cannot punch
// holes, the live records move to a new file once the dead part is as big.
void give_back(GridHistory& h) {
    if (h.start > h.written || h.start < h.punched + PUNCH_STEP) return;
    const uint64_t len = (h.start - h.punched) / 4096 * 4096;
    if (len > 0 && fallocate(h.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(h.punched),
                             static_cast<off_t>(len)) == 0) {
        h.punched += len;
        return;
    }
    if (h.start - HEADER_BYTES < h.written - h.start) return;
    std::string live(h.written - h.start, '\0');
    if (!sysfile_read_at(h.fd, live.data(), live.size(), static_cast<off_t>(h.start)) ||
        !sysfile_write_at(h.fd, live.data(), live.size(), HEADER_BYTES) ||
        ftruncate(h.fd, static_cast<off_t>(HEADER_BYTES + live.size())) != 0) {
        fail(h);
        return;
    }
    const uint64_t shift = h.start - HEADER_BYTES;
    for (uint64_t& o : h.offsets) o -= shift;
    h.start -= shift;
    h.written -= shift;
    h.end -= shift;
    h.punched = HEADER_BYTES;
}

void flush_one(GridHistory& h) {
    if (h.fd < 0 || h.pending.empty()) return;
    if (!sysfile_write_at(h.fd, h.pending.data(), h.pending.size(), static_cast<off_t>(h.written))) {
        fail(h);
        return;
    }
    h.written += h.pending.size();
    h.pending.clear();
    h.pending.shrink_to_fit();
    if (!write_header(h)) {
        fail(h);
        return;
    }
    give_back(h);
}

GridHistory* history_shown() {
    return vt.cur_driver ? history_of(vt.cur_driver, current_of(vt.cur_driver)) : nullptr;
}

}  // namespace

std::string line_grid_history_path(int int_number, int line) {
    std::string dir = tmp_dir();
    if (dir.empty()) return {};
    char name[32];
    int n = std::snprintf(name, sizeof name, "hsx%x.%d", static_cast<unsigned>(int_number), line);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return {};
    return path_join(dir, name);
}

void history_grid_add(const EmuGrid& g, int rows) {
    GridHistory* h = history_fed();
    if (!h) return;
    for (int r = 0; r < rows && r < g.rows && h->fd >= 0; ++r) {
        h->offsets.push_back(h->end);
        const size_t before = h->pending.size();
        encode_row(g, r, h->pending);
        h->end += h->pending.size() - before;
        ++h->total;
        if (h->offsets.size() > h->capacity) {
            h->offsets.pop_front();
            h->start = h->offsets.front();
        }
        if (h->pending.size() >= PENDING_MAX) flush_one(*h);
    }
}

void history_grid_skip(uint64_t rows) {
    GridHistory* h = history_fed();
    if (!h) return;
    // The records kept stay until the rows after the skipped ones push them
    // out, as they would have pushed the skipped ones.
    h->total += rows;
}

void history_grid_flush() {
    for (auto& [key, h] : histories) flush_one(h);
}

uint64_t history_grid_rows() {
    GridHistory* h = history_shown();
    return h ? h->offsets.size() : 0;
}

bool history_grid_row(uint64_t k, EmuGrid& g, int row) {
    GridHistory* h = history_shown();
    if (!h || k >= h->offsets.size()) return false;
    const uint64_t at = h->offsets[k];
    std::string len_bytes(4, '\0'), rec;
    if (at >= h->written) {
        // Still in memory.
        const size_t off = static_cast<size_t>(at - h->written);
        if (off + 4 > h->pending.size()) return false;
        size_t i = off;
        uint32_t len = 0;
        get_num(h->pending, i, len);
        if (len > h->pending.size() - i) return false;
        rec.assign(h->pending, i, len);
    } else {
        if (!sysfile_read_at(h->fd, len_bytes.data(), 4, static_cast<off_t>(at))) return false;
        size_t i = 0;
        uint32_t len = 0;
        get_num(len_bytes, i, len);
        if (len > RECORD_MAX) return false;
        rec.resize(len);
        if (!sysfile_read_at(h->fd, rec.data(), len, static_cast<off_t>(at + 4))) return false;
    }
    return decode_row(rec, g, row);
}

void delete_line_grid_history(int int_number, int line) {
    for (auto it = histories.begin(); it != histories.end();) {
        if (it->second.int_number == int_number && it->second.line == line) it = histories.erase(it);
        else ++it;
    }
    std::string path = line_grid_history_path(int_number, line);
    if (!path.empty()) unlink(path.c_str());
}
