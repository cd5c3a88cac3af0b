// Character sets: host text to code page 437 cells, typed text to the set.
//
// UTF-8 is decoded by hand (it is what nearly every host speaks, and a
// table per byte would not do); CP437 is never decoded at all; the other
// sets go through iconv. Malformed UTF-8 follows the lead byte's structure:
// the bytes a lead announces form one sequence, so an overlong form or a
// surrogate is one replacement glyph, while a byte that cannot continue a
// sequence ends it and is read again as the start of the next.
#include "charset.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <locale.h>
#include <unordered_map>

#include "../console/term_internal.h"
#include "charset_name.h"

struct CharsetIconv {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    ~CharsetIconv() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;
constexpr size_t FIT_FILE_MAX = 1 << 20;

struct Tables {
    std::array<uint8_t, 0x10000> cell{};    // 0: no cell (the replacement glyph serves)
    std::array<bool, 0x10000> exact{};      // the cell is the character itself
    std::array<int8_t, 0x10000> width{};
    // cell (replacement resolved) | width << 8: one load per character.
    std::array<uint16_t, 0x10000> glyph{};
    std::vector<std::pair<uint32_t, uint32_t>> wide_high, zero_high;   // ranges beyond the BMP
    std::unordered_map<uint32_t, uint8_t> cell_high;
    std::unordered_map<uint64_t, uint32_t> compose;
    uint8_t replacement = 0xFE;
};

int fallback_width(uint32_t cp) {
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
        (cp >= 0x20D0 && cp <= 0x20FF) || cp == 0xFEFF)
        return 0;
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
        (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
        (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
        return 2;
    return 1;
}

void add_range(std::vector<std::pair<uint32_t, uint32_t>>& v, uint32_t cp) {
    if (!v.empty() && v.back().second + 1 == cp) {
        v.back().second = cp;
    } else {
        v.emplace_back(cp, cp);
    }
}

// Widths as the host's programs count them: wcwidth in a UTF-8 locale,
// whatever velterm's own locale is.
void tables_widths(Tables& t) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!utf8) utf8 = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", nullptr);
    locale_t old = utf8 ? uselocale(utf8) : nullptr;
    auto width_of = [&](uint32_t cp) {
        if (!utf8) return fallback_width(cp);
        const int w = wcwidth(static_cast<wchar_t>(cp));
        return w < 0 ? 1 : w > 2 ? 2 : w;
    };
    for (uint32_t cp = 0; cp < 0x10000; ++cp) t.width[cp] = static_cast<int8_t>(width_of(cp));
    for (uint32_t cp = 0x10000; cp < 0x40000; ++cp) {
        const int w = width_of(cp);
        if (w == 2) add_range(t.wide_high, cp);
        if (w == 0) add_range(t.zero_high, cp);
    }
    for (uint32_t cp = 0xE0000; cp < 0xE1000; ++cp)
        if (width_of(cp) == 0) add_range(t.zero_high, cp);
    if (utf8) {
        uselocale(old);
        freelocale(utf8);
    }
    // Controls are the emulation's: one cell each when a text holds one.
    for (uint32_t cp = 0; cp < 0x20; ++cp) t.width[cp] = 1;
    t.width[0x7F] = 1;
    for (uint32_t cp = 0x80; cp < 0xA0; ++cp) t.width[cp] = 0;   // C1 controls show nothing
    for (uint32_t cp = 0xD800; cp < 0xE000; ++cp) t.width[cp] = 1;
}

void tables_glyphs(Tables& t) {
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
        const uint8_t cell = t.cell[cp] ? t.cell[cp] : t.replacement;
        t.glyph[cp] = static_cast<uint16_t>(cell | static_cast<uint8_t>(t.width[cp]) << 8);
    }
}

bool fit_apply(Tables& t, const std::string& path);

// The best-fit table named before the tables were first needed: read when
// they are made, so a program that never maps a character to a cell (an
// xterm line alone) never makes them.
bool tables_made = false;
std::string& fit_pending() {
    static std::string path;
    return path;
}

Tables& tables() {
    static Tables* t = [] {
        static Tables made;
        tables_made = true;
        tables_widths(made);
        for (uint32_t b = 0; b < 0x80; ++b) {
            made.cell[b] = static_cast<uint8_t>(b);
            made.exact[b] = true;
        }
        for (int b = 1; b < 256; ++b) {
            const uint32_t cp = con_cp437_unicode(static_cast<uint8_t>(b));
            if (cp >= 0x80 && cp < 0x10000) {
                made.cell[cp] = static_cast<uint8_t>(b);
                made.exact[cp] = true;
            }
        }
        tables_glyphs(made);
        if (!fit_pending().empty()) fit_apply(made, fit_pending());
        fit_pending().clear();
        return &made;
    }();
    return *t;
}

bool in_ranges(const std::vector<std::pair<uint32_t, uint32_t>>& v, uint32_t cp) {
    size_t lo = 0, hi = v.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (cp < v[mid].first) hi = mid;
        else if (cp > v[mid].second) lo = mid + 1;
        else return true;
    }
    return false;
}

uint64_t compose_key(uint32_t base, uint32_t mark) { return (static_cast<uint64_t>(base) << 32) | mark; }

// The character shown last, as a decoder keeps it while it runs.
struct Shown {
    uint32_t last;
    int8_t last_width;
};

// What one character puts: a cell and its width (0: none, a mark that
// joins nothing), with what is shown last after it.
struct Put {
    Shown shown;
    uint8_t cell;
    int8_t width;
};

[[gnu::noinline]] Put char_put(Shown s, uint32_t cp) {
    const int w = charset_width(cp);
    if (w == 0) {
        if (s.last == 0) return {s, 0, 0};   // nothing to join: dropped
        const Tables& t = tables();
        const auto it = t.compose.find(compose_key(s.last, cp));
        if (it == t.compose.end()) return {s, 0, 0};
        const uint8_t before = charset_cell_of(s.last);
        const uint8_t now = charset_cell_of(it->second);
        const Shown after{it->second, s.last_width};
        if (now == before) return {after, 0, 0};
        return {after, now, static_cast<int8_t>(-s.last_width)};
    }
    return {{cp, static_cast<int8_t>(w)}, charset_cell_of(cp), static_cast<int8_t>(w)};
}

// The sequence a lead byte starts: continuation bytes to come, and the
// bits it gives. 0 continuation bytes and false: not a lead byte.
bool utf8_lead(uint8_t b, uint8_t& need, uint32_t& bits) {
    if (b >= 0xC0 && b <= 0xDF) {
        need = 1;
        bits = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        bits = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF7) {
        need = 3;
        bits = b & 0x07;
    } else {
        return false;
    }
    return true;
}

bool utf8_valid(uint32_t cp, uint8_t seq) {
    static constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    return cp >= least[seq] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

bool utf8_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Every kind but iconv decodes into a chunk. The decoders keep their state
// in locals while they run (a cell stored through a byte pointer could
// otherwise be any of it, read again after every store) and leave the rare
// characters to char_put.
struct ChunkFill {
    size_t n = 0, odd = 0;
};

[[gnu::always_inline]] inline void chunk_put(CharsetChunk& c, ChunkFill& f, uint8_t cell, int8_t width) {
    if (width != 1) {
        c.odd_at[f.odd] = static_cast<uint16_t>(f.n);
        c.odd_width[f.odd++] = width;
    }
    c.cell[f.n++] = cell;
}

// A decoded character: one cell wide (nearly all text) straight from the
// glyph table, the rest through char_put.
[[gnu::always_inline]] inline void chunk_char(CharsetChunk& c, ChunkFill& f, Shown& s, const uint16_t* glyph,
                                              uint32_t cp) {
    if (cp < 0x10000) {
        const uint16_t g = glyph[cp];
        if ((g >> 8) == 1) {
            c.cell[f.n++] = static_cast<uint8_t>(g);
            s = {cp, 1};
            return;
        }
    }
    const Put put = char_put(s, cp);
    s = put.shown;
    if (put.width != 0) chunk_put(c, f, put.cell, put.width);
}

[[gnu::always_inline]] inline void chunk_replacement(CharsetChunk& c, ChunkFill& f, Shown& s, uint8_t replacement) {
    chunk_put(c, f, replacement, 1);
    s.last = 0;
}

// Byte by byte through the lead byte's structure; a well-formed two- or
// three-byte sequence whole in the bytes (the bulk of any text) in one step,
// which reads as the bytewise path would. Returns the bytes taken.
size_t decode_utf8(Charset& cs, const uint8_t* p, size_t n, CharsetChunk& chunk) {
    const Tables& t = tables();
    const uint16_t* glyph = t.glyph.data();
    const uint8_t replacement = t.replacement;
    ChunkFill f;
    Shown s{cs.last, cs.last_width};
    uint32_t cp = cs.cp;
    uint8_t need = cs.need;
    uint8_t seq = cs.seq;
    size_t i = 0;
    while (i < n && f.n < CharsetChunk::CAPACITY) {
        const uint8_t b = p[i];
        if (need == 0) {
            if (b < 0x80) {
                // Eight bytes stored at a time, kept up to the first that
                // is not ASCII: no branch per byte for the short words of
                // accented text.
                const size_t end = std::min(n, i + (CharsetChunk::CAPACITY - f.n));
                size_t k = i;
                for (uint64_t w; k + 8 <= n;) {
                    std::memcpy(&w, p + k, 8);
                    std::memcpy(chunk.cell + f.n, &w, 8);
                    const uint64_t high = w & 0x8080808080808080u;
                    const size_t take = std::min<size_t>(high ? std::countr_zero(high) / 8 : 8, end - k);
                    f.n += take;
                    k += take;
                    if (take < 8) break;
                }
                while (k < end && p[k] < 0x80) chunk.cell[f.n++] = p[k++];
                s = {p[k - 1], 1};
                i = k;
                continue;
            }
            if (b >= 0xC2 && b <= 0xDF && i + 1 < n && utf8_cont(p[i + 1])) {
                chunk_char(chunk, f, s, glyph, (b & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu));
                i += 2;
                continue;
            }
            if (b >= 0xE0 && b <= 0xEF && i + 2 < n && utf8_cont(p[i + 1]) && utf8_cont(p[i + 2])) {
                const uint32_t c = (b & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
                if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                    chunk_char(chunk, f, s, glyph, c);
                    i += 3;
                    continue;
                }
            }
            ++i;
            if (!utf8_lead(b, need, cp)) {
                chunk_replacement(chunk, f, s, replacement);
                continue;
            }
            seq = static_cast<uint8_t>(need + 1);
            continue;
        }
        if (!utf8_cont(b)) {
            // Cut short: the sequence so far is one glyph, and this byte
            // starts afresh.
            need = 0;
            chunk_replacement(chunk, f, s, replacement);
            continue;
        }
        cp = (cp << 6) | (b & 0x3F);
        ++i;
        if (--need == 0) {
            if (utf8_valid(cp, seq)) chunk_char(chunk, f, s, glyph, cp);
            else chunk_replacement(chunk, f, s, replacement);
        }
    }
    chunk.n = f.n;
    chunk.odd = f.odd;
    cs.cp = cp;
    cs.need = need;
    cs.seq = seq;
    cs.last = s.last;
    cs.last_width = s.last_width;
    return i;
}

size_t decode_single(Charset& cs, const uint8_t* p, size_t n, CharsetChunk& chunk) {
    const Tables& t = tables();
    const uint16_t* glyph = t.glyph.data();
    ChunkFill f;
    Shown s{cs.last, cs.last_width};
    size_t i = 0;
    for (; i < n && f.n < CharsetChunk::CAPACITY; ++i) {
        const uint32_t cp = cs.single[p[i]];
        if (cp == CHARSET_NONE) chunk_replacement(chunk, f, s, t.replacement);
        else chunk_char(chunk, f, s, glyph, cp);
    }
    chunk.n = f.n;
    chunk.odd = f.odd;
    cs.last = s.last;
    cs.last_width = s.last_width;
    return i;
}

void decode_iconv(Charset& cs, const uint8_t* p, size_t n, CharsetCells& out) {
    Shown s{cs.last, cs.last_width};
    auto push = [&](uint8_t cell, int8_t width) {
        out.cell.push_back(cell);
        out.width.push_back(width);
    };
    cs.pending.append(reinterpret_cast<const char*>(p), n);
    size_t at = 0;
    while (at < cs.pending.size()) {
        char buf[256];
        char* in = cs.pending.data() + at;
        size_t in_left = cs.pending.size() - at;
        char* o = buf;
        size_t o_left = sizeof buf;
        const size_t r = iconv(cs.from->cd, &in, &in_left, &o, &o_left);
        const int err = r == static_cast<size_t>(-1) ? errno : 0;
        at = cs.pending.size() - in_left;
        for (char* q = buf; q + 4 <= o; q += 4) {
            const auto* u = reinterpret_cast<const uint8_t*>(q);
            const Put put = char_put(s, u[0] | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24);
            s = put.shown;
            if (put.width != 0) push(put.cell, put.width);
        }
        if (err == EILSEQ) {
            push(tables().replacement, 1);
            s.last = 0;
            ++at;
        } else if (err == EINVAL) {
            break;   // the rest waits for more bytes
        } else if (err != E2BIG) {
            at = cs.pending.size();
        }
    }
    cs.pending.erase(0, at);
    cs.last = s.last;
    cs.last_width = s.last_width;
}

std::shared_ptr<CharsetIconv> open_iconv(const char* to, const char* from) {
    auto h = std::make_shared<CharsetIconv>();
    h->cd = iconv_open(to, from);
    if (h->cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return h;
}

// One byte's character in the set: the code point, CHARSET_NONE for none,
// or 0 with *incomplete when the byte starts a longer sequence.
uint32_t byte_char(CharsetIconv& from, uint8_t b, bool* incomplete) {
    iconv(from.cd, nullptr, nullptr, nullptr, nullptr);
    char in_byte = static_cast<char>(b);
    char* in = &in_byte;
    size_t in_left = 1;
    uint8_t buf[16];
    char* o = reinterpret_cast<char*>(buf);
    size_t o_left = sizeof buf;
    const size_t r = iconv(from.cd, &in, &in_left, &o, &o_left);
    if (r == static_cast<size_t>(-1)) {
        if (errno == EINVAL) *incomplete = true;
        return CHARSET_NONE;
    }
    if (sizeof buf - o_left != 4) return CHARSET_NONE;
    return buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24;
}

}  // namespace

bool charset_open(Charset& cs, std::string_view name) {
    cs = Charset{};
    if (charset_name_is_cp437(name)) return true;
    if (charset_name_is_utf8(name)) {
        cs.kind = CharsetKind::utf8;
        cs.name = std::string(name);
        return true;
    }
    const std::string n(name);
    auto from = open_iconv("UTF-32LE", n.c_str());
    auto to = open_iconv(n.c_str(), "UTF-32LE");
    if (!from || !to) return false;
    std::array<uint32_t, 256> single{};
    bool multi = false;
    for (int b = 0; b < 256; ++b) {
        bool incomplete = false;
        single[b] = byte_char(*from, static_cast<uint8_t>(b), &incomplete);
        if (incomplete) multi = true;
        // The controls and ASCII must be themselves: the parser reads them.
        if (b < 0x80 && single[b] != static_cast<uint32_t>(b)) return false;
    }
    iconv(from->cd, nullptr, nullptr, nullptr, nullptr);
    cs.kind = multi ? CharsetKind::iconv : CharsetKind::single;
    cs.name = n;
    cs.single = single;
    cs.from = std::move(from);
    cs.to = std::move(to);
    return true;
}

void charset_decode(Charset& cs, const uint8_t* p, size_t n, CharsetCells& out) {
    if (n == 0) return;
    switch (cs.kind) {
    case CharsetKind::cp437:
        out.cell.insert(out.cell.end(), p, p + n);
        out.width.insert(out.width.end(), n, 1);
        return;
    case CharsetKind::iconv: decode_iconv(cs, p, n, out); return;
    case CharsetKind::utf8:
    case CharsetKind::single: break;
    }
    CharsetChunk chunk;
    while (n > 0) {
        const size_t used = charset_decode_chunk(cs, p, n, chunk);
        const size_t at = out.size();
        out.cell.insert(out.cell.end(), chunk.cell, chunk.cell + chunk.n);
        out.width.insert(out.width.end(), chunk.n, 1);
        for (size_t k = 0; k < chunk.odd; ++k) out.width[at + chunk.odd_at[k]] = chunk.odd_width[k];
        p += used;
        n -= used;
    }
}

size_t charset_decode_chunk(Charset& cs, const uint8_t* p, size_t n, CharsetChunk& out) {
    if (cs.kind == CharsetKind::utf8) return decode_utf8(cs, p, n, out);
    if (cs.kind == CharsetKind::single) return decode_single(cs, p, n, out);
    // Not for these kinds: their bytes as cells, as on a CP437 line.
    const size_t k = std::min(n, CharsetChunk::CAPACITY);
    std::memcpy(out.cell, p, k);
    out.n = k;
    out.odd = 0;
    return k;
}

size_t charset_ascii_prefix(Charset& cs, const uint8_t* p, size_t n) {
    if (cs.kind == CharsetKind::cp437) return n;
    if (cs.need > 0 || !cs.pending.empty()) return 0;
    size_t k = 0;
    // Eight bytes a step while no byte has its high bit.
    for (uint64_t w; k + 8 <= n; k += 8) {
        std::memcpy(&w, p + k, 8);
        if (w & 0x8080808080808080u) break;
    }
    while (k < n && p[k] < 0x80) ++k;
    if (k > 0) {
        cs.last = p[k - 1];
        cs.last_width = 1;
    }
    return k;
}

void charset_interrupt(Charset& cs, CharsetCells& out) {
    if (cs.need > 0 || !cs.pending.empty()) {
        out.cell.push_back(tables().replacement);
        out.width.push_back(1);
    }
    charset_reset(cs);
}

void charset_reset(Charset& cs) {
    cs.need = 0;
    cs.pending.clear();
    if (cs.from) iconv(cs.from->cd, nullptr, nullptr, nullptr, nullptr);
    cs.last = 0;
}

std::string charset_text_cells(const Charset& proto, std::string_view bytes) {
    Charset cs;
    cs.kind = proto.kind;
    cs.single = proto.single;
    if (cs.kind == CharsetKind::iconv) {
        cs.from = open_iconv("UTF-32LE", proto.name.c_str());
        if (!cs.from) cs.kind = CharsetKind::cp437;
    }
    CharsetCells cells;
    charset_decode(cs, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), cells);
    charset_interrupt(cs, cells);
    std::string text;
    for (size_t i = 0; i < cells.size(); ++i) {
        const int w = cells.width[i];
        if (w < 0) {
            if (static_cast<size_t>(-w) <= text.size()) text[text.size() + static_cast<size_t>(w)] = static_cast<char>(cells.cell[i]);
            continue;
        }
        text += static_cast<char>(cells.cell[i]);
        if (w == 2) text += ' ';
    }
    return text;
}

bool charset_encode(Charset& cs, uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return true;
    }
    switch (cs.kind) {
    case CharsetKind::cp437: {
        const int b = con_cp437_from_unicode(cp);
        if (b < 0x80) return false;
        out += static_cast<char>(b);
        return true;
    }
    case CharsetKind::utf8:
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        con_utf8_append(out, cp);
        return true;
    case CharsetKind::single:
    case CharsetKind::iconv: {
        if (!cs.to) return false;
        uint8_t u[4] = {static_cast<uint8_t>(cp), static_cast<uint8_t>(cp >> 8), static_cast<uint8_t>(cp >> 16),
                        static_cast<uint8_t>(cp >> 24)};
        char* in = reinterpret_cast<char*>(u);
        size_t in_left = sizeof u;
        char buf[16];
        char* o = buf;
        size_t o_left = sizeof buf;
        const size_t r = iconv(cs.to->cd, &in, &in_left, &o, &o_left);
        iconv(cs.to->cd, nullptr, nullptr, nullptr, nullptr);
        if (r == static_cast<size_t>(-1) || r > 0 || in_left != 0) return false;   // > 0: iconv guessed
        out.append(buf, static_cast<size_t>(o - buf));
        return true;
    }
    }
    return false;
}

bool charset_load_fit(const std::string& path) {
    if (tables_made) return fit_apply(tables(), path);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    fit_pending() = path;
    return true;
}

namespace {

bool fit_apply(Tables& t, const std::string& path) {
    // Plain stdio: no stream (and none of the locale a stream sets up)
    // for a file read once.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string line;
    size_t read = 0;
    char* raw = nullptr;
    size_t raw_size = 0;
    // One line without its line end, as std::getline gives it.
    auto next_line = [&]() {
        const ssize_t n = ::getline(&raw, &raw_size, f);
        if (n < 0) return false;
        line.assign(raw, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return true;
    };
    auto hex = [](const std::string& s, uint32_t max, uint32_t& v) {
        if (s.empty() || s.size() > 8) return false;
        size_t used = 0;
        unsigned long n = 0;
        try {
            n = std::stoul(s, &used, 16);
        } catch (...) {
            return false;
        }
        if (used != s.size() || n > max) return false;
        v = static_cast<uint32_t>(n);
        return true;
    };
    auto is_char = [](uint32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); };
    while (read < FIT_FILE_MAX && next_line()) {
        read += line.size() + 1;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        const size_t a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos) continue;
        const size_t a_end = line.find_first_of(" \t\r", a);
        if (a_end == std::string::npos) continue;
        const size_t b = line.find_first_not_of(" \t\r", a_end);
        if (b == std::string::npos) continue;
        const size_t b_end = line.find_first_of(" \t\r", b);
        const std::string first = line.substr(a, a_end - a);
        const std::string second = line.substr(b, b_end == std::string::npos ? std::string::npos : b_end - b);
        if (const size_t plus = first.find('+'); plus != std::string::npos) {
            uint32_t base, mark, to;
            if (!hex(first.substr(0, plus), 0x10FFFF, base) || !hex(first.substr(plus + 1), 0x10FFFF, mark) ||
                !hex(second, 0x10FFFF, to) || !is_char(base) || !is_char(mark) || !is_char(to))
                continue;
            t.compose[compose_key(base, mark)] = to;
            continue;
        }
        uint32_t cp, cell;
        if (!hex(first, 0x10FFFF, cp) || !is_char(cp) || !hex(second, 0xFF, cell) || cell == 0) continue;
        if (cp == REPLACEMENT) {
            t.replacement = static_cast<uint8_t>(cell);
        } else if (cp < 0x10000) {
            if (!t.exact[cp]) t.cell[cp] = static_cast<uint8_t>(cell);
        } else {
            t.cell_high[cp] = static_cast<uint8_t>(cell);
        }
    }
    std::free(raw);
    std::fclose(f);
    tables_glyphs(t);
    return true;
}

}  // namespace

uint8_t charset_cell_of(uint32_t cp) {
    const Tables& t = tables();
    if (cp < 0x10000) return t.cell[cp] ? t.cell[cp] : t.replacement;
    const auto it = t.cell_high.find(cp);
    return it != t.cell_high.end() ? it->second : t.replacement;
}

int charset_width(uint32_t cp) {
    const Tables& t = tables();
    if (cp < 0x10000) return t.width[cp];
    if (in_ranges(t.zero_high, cp)) return 0;
    if (in_ranges(t.wide_high, cp)) return 2;
    return 1;
}

uint32_t charset_cell_unicode(uint8_t cell) { return cell == 0 ? 0x20 : con_cp437_unicode(cell); }

// --- Unicode scalars ---------------------------------------------------------

size_t charset_decode_scalars(Charset& cs, const uint8_t* p, size_t n, uint32_t* out, size_t cap, size_t& got) {
    got = 0;
    size_t i = 0;
    switch (cs.kind) {
    case CharsetKind::cp437:
        for (; i < n && got < cap; ++i) out[got++] = p[i] < 0x80 ? p[i] : charset_cell_unicode(p[i]);
        return i;
    case CharsetKind::single:
        for (; i < n && got < cap; ++i) {
            const uint32_t cp = cs.single[p[i]];
            out[got++] = cp == CHARSET_NONE ? 0xFFFD : cp;
        }
        return i;
    case CharsetKind::iconv: {
        // Through iconv a piece at a time; what a cut sequence left waits.
        cs.pending.append(reinterpret_cast<const char*>(p), n);
        size_t at = 0;
        while (at < cs.pending.size() && got < cap) {
            char buf[256];
            char* in = cs.pending.data() + at;
            size_t in_left = cs.pending.size() - at;
            char* o = buf;
            size_t o_left = std::min(sizeof buf, (cap - got) * 4);
            const size_t r = iconv(cs.from->cd, &in, &in_left, &o, &o_left);
            const int err = r == static_cast<size_t>(-1) ? errno : 0;
            at = cs.pending.size() - in_left;
            for (char* q = buf; q + 4 <= o; q += 4) {
                const auto* u = reinterpret_cast<const uint8_t*>(q);
                out[got++] = u[0] | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24;
            }
            if (err == EILSEQ) {
                if (got < cap) out[got++] = 0xFFFD;
                ++at;
            } else if (err == EINVAL) {
                break;
            } else if (err != E2BIG && err != 0) {
                at = cs.pending.size();
            }
        }
        // Every byte is taken: what is not decoded yet waits in pending
        // and comes first next time.
        cs.pending.erase(0, at);
        return n;
    }
    case CharsetKind::utf8: break;
    }
    uint32_t cp = cs.cp;
    uint8_t need = cs.need, seq = cs.seq;
    size_t k = 0;   // kept in a register, not through the caller's reference
    // A sequence cut by the last call first, byte by byte.
    while (need > 0 && i < n && k < cap) {
        const uint8_t b = p[i];
        if (!utf8_cont(b)) {
            need = 0;
            out[k++] = 0xFFFD;
            break;
        }
        cp = (cp << 6) | (b & 0x3F);
        ++i;
        if (--need == 0) out[k++] = utf8_valid(cp, seq) ? cp : 0xFFFD;
    }
    while (i < n && k < cap) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            out[k++] = b;
            ++i;
            // ASCII eight bytes a step while the word has no high bit.
            for (uint64_t w; i + 8 <= n && k + 8 <= cap; i += 8, k += 8) {
                std::memcpy(&w, p + i, 8);
                if (w & 0x8080808080808080u) break;
                for (int j = 0; j < 8; ++j) out[k + j] = p[i + j];
            }
            continue;
        }
        if (i + 2 < n && (b & 0xF0) == 0xE0 && utf8_cont(p[i + 1]) && utf8_cont(p[i + 2])) {
            const uint32_t c = (b & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                out[k++] = c;
                i += 3;
                continue;
            }
        }
        if (i + 1 < n && b >= 0xC2 && b <= 0xDF && utf8_cont(p[i + 1])) {
            out[k++] = (b & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
            i += 2;
            continue;
        }
        // The rare forms: four bytes, a sequence the bytes cut, a stray byte.
        ++i;
        if (!utf8_lead(b, need, cp)) {
            out[k++] = 0xFFFD;
            continue;
        }
        seq = static_cast<uint8_t>(need + 1);
        while (need > 0 && i < n) {
            const uint8_t c = p[i];
            if (!utf8_cont(c)) {
                need = 0;
                out[k++] = 0xFFFD;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
            ++i;
            if (--need == 0) out[k++] = utf8_valid(cp, seq) ? cp : 0xFFFD;
        }
    }
    got = k;
    cs.cp = cp;
    cs.need = need;
    cs.seq = seq;
    return i;
}

bool charset_interrupt_scalar(Charset& cs, uint32_t& out) {
    const bool open = cs.need > 0 || !cs.pending.empty();
    charset_reset(cs);
    if (open) out = 0xFFFD;
    return open;
}
