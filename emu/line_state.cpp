// A line's emulation state as bytes and back. One visitor lists the fields
// in their order for both directions; the reader checks every length
// against what is left before it allocates, and every value against its
// range after, so no record can make it read or write out of bounds.
#include "line_state.h"

#include <array>
#include <cstring>

namespace {

constexpr char MAGIC[8] = {'V', 'L', 'E', 'M', 'U', 0, 0, 0};
constexpr int MAX_SIDE = 4096;                 // rows or columns
constexpr size_t MAX_CELLS = size_t{1} << 22;  // rows x columns of one grid
constexpr size_t CELL_BYTES = 15;              // ch, fg, bg, attr, flags as written
constexpr size_t MAX_MARKS = 8;                // characters of one cell with marks

std::array<uint32_t, 256> crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

struct Writer {
    std::string out;
    bool ok = true;
    static constexpr bool reading = false;
    void fail(const char*) {}
    void raw(void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
    template <class T>
    void num(T& v) {
        T x = v;
        uint8_t b[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i));
        out.append(reinterpret_cast<const char*>(b), sizeof b);
    }
    void flag(bool& v) {
        uint8_t b = v ? 1 : 0;
        num(b);
    }
    // A length before the items it counts; `bound` is the reader's.
    bool count(size_t& n, size_t, size_t) {
        uint32_t v = static_cast<uint32_t>(n);
        num(v);
        return true;
    }
};

struct Reader {
    std::string_view in;
    size_t at = 0;
    bool ok = true;
    std::string why;
    static constexpr bool reading = true;
    void fail(const char* what) {
        if (ok) why = what;
        ok = false;
    }
    bool take(size_t n) {
        if (!ok) return false;
        if (in.size() - at < n) {
            fail("the record is cut short");
            return false;
        }
        return true;
    }
    void raw(void* p, size_t n) {
        if (!take(n)) return;
        std::memcpy(p, in.data() + at, n);
        at += n;
    }
    template <class T>
    void num(T& v) {
        if (!take(sizeof(T))) return;
        uint64_t x = 0;
        for (size_t i = 0; i < sizeof(T); ++i) x |= static_cast<uint64_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
        at += sizeof(T);
        v = static_cast<T>(x);
    }
    void flag(bool& v) {
        uint8_t b = 0;
        num(b);
        if (b > 1) fail("a flag is neither 0 nor 1");
        v = b == 1;
    }
    // A count of items of at least `item_bytes` each, at most `bound`: more
    // than the rest of the record could hold is refused before anything is
    // allocated for them.
    bool count(size_t& n, size_t bound, size_t item_bytes) {
        uint32_t v = 0;
        num(v);
        if (!ok) return false;
        if (v > bound || (item_bytes && v > (in.size() - at) / item_bytes)) {
            fail("a count is out of range");
            return false;
        }
        n = v;
        return true;
    }
};

template <class IO>
void io_pen(IO& io, EmuPen& p) {
    io.num(p.fg);
    io.num(p.bg);
    io.num(p.attr);
}

template <class IO>
void io_saved(IO& io, EmuLine::Saved& s) {
    io.num(s.row);
    io.num(s.col);
    io.flag(s.origin);
    io.flag(s.autowrap);
    for (auto& c : s.g) io.num(c);
    io.num(s.gl);
    io_pen(io, s.pen);
    io.flag(s.wrap_pending);
}

// A cell with marks is written as its characters: the pool is the grid's own.
template <class IO>
void io_cell(IO& io, EmuGrid& g, EmuCell& c) {
    io.num(c.fg);
    io.num(c.bg);
    io.num(c.attr);
    io.num(c.flags);
    if (!(c.flags & EMU_CELL_MARKS)) {
        io.num(c.ch);
        if (IO::reading && c.ch > 0x10FFFF) io.fail("a cell holds no character");
        return;
    }
    std::u32string text;
    if constexpr (!IO::reading) emu_cell_text(g, c, text);
    size_t n = text.size();
    if (!io.count(n, MAX_MARKS, 4)) return;
    text.resize(n);
    for (auto& ch : text) {
        uint32_t v = ch;
        io.num(v);
        if (IO::reading && v > 0x10FFFF) io.fail("a cell holds no character");
        ch = static_cast<char32_t>(v);
    }
    if constexpr (IO::reading) {
        if (n < 2 || !io.ok) {
            io.fail("a cell with marks has none");
            return;
        }
        c.flags = static_cast<uint8_t>(c.flags & ~EMU_CELL_MARKS);
        c.ch = text[0];
        for (size_t i = 1; i < n; ++i) emu_cell_add_mark(g, c, text[i]);
    }
}

template <class IO>
void io_grid(IO& io, EmuGrid& g) {
    int32_t rows = g.rows, cols = g.cols;
    io.num(rows);
    io.num(cols);
    if constexpr (IO::reading) {
        if (!io.ok) return;
        if (rows == 0 && cols == 0) {
            g = EmuGrid{};
            return;
        }
        if (rows < 1 || cols < 1 || rows > MAX_SIDE || cols > MAX_SIDE ||
            static_cast<size_t>(rows) * static_cast<size_t>(cols) > MAX_CELLS) {
            io.fail("a screen's size is out of range");
            return;
        }
        // Each row is its wrap flag and its cells: the rest must hold them.
        if ((io.in.size() - io.at) / (1 + CELL_BYTES * static_cast<size_t>(cols)) < static_cast<size_t>(rows)) {
            io.fail("the record is cut short");
            return;
        }
        emu_grid_init(g, rows, cols);
    } else if (rows == 0) {
        return;
    }
    for (int r = 0; r < rows && io.ok; ++r) {
        bool wrapped = emu_grid_row_wrapped(g, r);
        io.flag(wrapped);
        if constexpr (IO::reading) emu_grid_set_wrapped(g, r, wrapped);
        EmuCell* row = emu_grid_row(g, r);
        for (int c = 0; c < cols && io.ok; ++c) io_cell(io, g, row[c]);
        if constexpr (IO::reading) {
            // The halves of a wide character come in pairs; a stray half
            // (a damaged record) becomes a blank.
            for (int c = 0; c < cols; ++c) {
                const bool wide = row[c].flags & EMU_CELL_WIDE;
                const bool right = row[c].flags & EMU_CELL_RIGHT;
                const bool pair_right = c + 1 < cols && (row[c + 1].flags & EMU_CELL_RIGHT);
                const bool pair_left = c > 0 && (row[c - 1].flags & EMU_CELL_WIDE) && !(row[c - 1].flags & EMU_CELL_RIGHT);
                if ((wide && (right || !pair_right)) || (right && !wide && !pair_left)) {
                    row[c].flags = static_cast<uint8_t>(row[c].flags & ~(EMU_CELL_WIDE | EMU_CELL_RIGHT));
                    if (!(row[c].flags & EMU_CELL_MARKS)) row[c].ch = ' ';
                }
            }
        }
    }
}

template <class IO>
void io_bytes(IO& io, std::vector<uint8_t>& v, size_t bound) {
    size_t n = v.size();
    if (!io.count(n, bound, 1)) return;
    v.resize(n);
    if (n) io.raw(v.data(), n);
}

// `version`: the record's; fields a later version added come after all
// the older ones, so an older record reads up to its end and the rest
// keeps the fresh line's defaults.
template <class IO>
void io_line(IO& io, EmuLine& l, uint32_t version) {
    io.num(l.scroll_top);
    io.num(l.scroll_bottom);
    io.num(l.line_drawing);
    io.num(l.saved_row);
    io.num(l.saved_col);
    io.num(l.cursor_keys_app);
    io.num(l.screen_reversed);
    io.flag(l.keypad_app);
    io.flag(l.autowrap);
    io.flag(l.origin);
    io.flag(l.insert_mode);
    io.flag(l.newline_mode);
    io.flag(l.cursor_visible);
    io.num(l.cursor_shape);
    io.flag(l.bracketed_paste);
    io.flag(l.focus_events);
    io.flag(l.alt_scroll);
    io.num(l.mouse_mode);
    io.num(l.mouse_encoding);
    for (auto& c : l.g) io.num(c);
    io.num(l.gl);
    io_grid(io, l.grid);
    io_grid(io, l.alt_grid);
    int32_t row = l.cur_row, col = l.cur_col;
    io.num(row);
    io.num(col);
    l.cur_row = row;
    l.cur_col = col;
    io.flag(l.wrap_pending);
    io_pen(io, l.pen);
    io_bytes(io, l.tab_stops, MAX_SIDE);
    io.num(l.last_char);
    io_saved(io, l.saved);
    io.flag(l.alternate);
    io_saved(io, l.alt_saved);
    size_t n = l.title.size();
    if (io.count(n, EMU_STRING_KEEP, 1)) {
        l.title.resize(n);
        if (n) io.raw(l.title.data(), n);
    }
    if (version < 3) return;
    io.num(l.modify_other_keys);
}

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// What the dialect relies on, checked on a read record.
const char* check(const EmuLine& l) {
    const EmuGrid& g = l.grid;
    if (g.rows < 1) return "the main screen is missing";
    if (l.alt_grid.rows && (l.alt_grid.rows != g.rows || l.alt_grid.cols != g.cols))
        return "the alternate screen's size is not the main one's";
    if (!in(l.scroll_top, 0, g.rows - 1) || !in(l.scroll_bottom, l.scroll_top, g.rows - 1))
        return "the scroll region lies outside the screen";
    if (!in(l.cur_row, 0, g.rows - 1) || !in(l.cur_col, 0, g.cols - 1)) return "the cursor lies outside the screen";
    for (const EmuLine::Saved* s : {&l.saved, &l.alt_saved})
        if (!in(s->row, 0, g.rows - 1) || !in(s->col, 0, g.cols - 1) || s->gl > 3)
            return "a saved cursor lies outside the screen";
    if (!in(l.saved_row, 0, g.rows - 1) || !in(l.saved_col, 0, g.cols)) return "a saved cursor lies outside the screen";
    if (static_cast<int>(l.tab_stops.size()) != g.cols) return "the tab stops do not fit the screen";
    if (l.mouse_mode > EMU_MOUSE_ANY || l.mouse_encoding > EMU_MOUSE_URXVT) return "an unknown mouse mode";
    if (l.gl > 3 || l.cursor_shape > 6) return "an unknown character set or cursor";
    if (l.modify_other_keys > 2) return "an unknown level of modified keys";
    return nullptr;
}

}  // namespace

uint32_t emu_crc32(const void* data, size_t n, uint32_t crc) {
    static const std::array<uint32_t, 256> table = crc_table();
    const auto* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string emu_line_state_save(const EmuLine& line) {
    if (line.profile != EmuProfile::xterm) return {};
    Writer w;
    w.out.append(MAGIC, sizeof MAGIC);
    uint32_t version = EMU_STATE_VERSION, profile = static_cast<uint32_t>(line.profile);
    w.num(version);
    w.num(profile);
    // The writer only reads the line: the visitor's one signature serves both.
    io_line(w, const_cast<EmuLine&>(line), version);
    uint32_t crc = emu_crc32(w.out.data(), w.out.size());
    w.num(crc);
    return std::move(w.out);
}

bool emu_line_state_load(EmuLine& line, std::string_view data, std::string* why, size_t* used) {
    auto refuse = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (data.size() < sizeof MAGIC + 12 || std::memcmp(data.data(), MAGIC, sizeof MAGIC) != 0)
        return refuse("not a saved line state");
    Reader r;
    r.in = data;
    r.at = sizeof MAGIC;
    uint32_t version = 0, profile = 0;
    r.num(version);
    r.num(profile);
    if (version < EMU_STATE_OLDEST_VERSION || version > EMU_STATE_VERSION)
        return refuse("a saved state of another version (" + std::to_string(version) + ")");
    if (profile != static_cast<uint32_t>(line.profile)) return refuse("a saved state of another profile");
    if (line.profile != EmuProfile::xterm) return refuse("a classic line keeps no saved state");
    // Read into a fresh line first: the caller's stays as it is unless the
    // whole record is good.
    EmuLine fresh = emu_line_new(line.profile);
    io_line(r, fresh, version);
    if (!r.ok) return refuse(r.why);
    const size_t body = r.at;
    uint32_t crc = 0;
    r.num(crc);
    if (!r.ok) return refuse(r.why);
    if (crc != emu_crc32(data.data(), body)) return refuse("the record is damaged (its check sum differs)");
    if (const char* bad = check(fresh)) return refuse(bad);
    if (used) *used = r.at;

    Charset charset = std::move(line.charset);
    const bool lf_cr = line.lf_cr;
    void* owner = line.owner;
    line = std::move(fresh);
    line.charset = std::move(charset);
    line.lf_cr = lf_cr;
    line.owner = owner;
    emu_grid_touch_all(line.grid);
    if (line.alt_grid.rows) emu_grid_touch_all(line.alt_grid);
    return true;
}
