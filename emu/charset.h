// A line's character set: host text in that set becomes code page 437
// cells (the screen's own bytes), and characters typed or pasted on the
// screen become bytes of that set.
//
// Decoding is incremental: a sequence cut by the end of one read waits for
// its rest in the line's Charset. Characters the code page holds are shown
// as themselves, others through the best-fit table (data, loaded at start),
// the rest as one replacement glyph. East Asian wide characters take two
// cells; combining marks join the glyph before them where the code page has
// the composed letter, and are dropped otherwise.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class CharsetKind : uint8_t {
    cp437,    // the bytes are the cells
    utf8,     // decoded here
    single,   // one byte a character: a table made with iconv
    iconv,    // any other set: iconv, sequence by sequence
};

// Cells of decoded text. width[i] is 1 or 2 for a character shown at the
// cursor (a wide one takes its glyph and a blank), or -1 / -2 for a glyph
// that replaces the character shown last, that many columns back (a
// combining mark that composed).
struct CharsetCells {
    std::vector<uint8_t> cell;
    std::vector<int8_t> width;
    void clear() {
        cell.clear();
        width.clear();
    }
    size_t size() const { return cell.size(); }
};

// A bounded piece of decoded text for the print path, in place, so a long
// text costs no allocation: the cells, and apart (they are rare) those
// whose width is not 1, as in CharsetCells.
struct CharsetChunk {
    static constexpr size_t CAPACITY = 256;
    uint8_t cell[CAPACITY + 8];   // a word stored at the last cell stays inside
    uint16_t odd_at[CAPACITY];
    int8_t odd_width[CAPACITY];
    size_t n = 0;
    size_t odd = 0;
};

struct CharsetIconv;   // an iconv descriptor, closed with its owner

struct Charset {
    CharsetKind kind = CharsetKind::cp437;
    std::string name = "CP437";
    // single: each byte's code point; CHARSET_NONE where the set has none.
    std::array<uint32_t, 256> single{};

    // Decoding state.
    uint32_t cp = 0;          // utf8: the bits so far
    uint8_t need = 0;         // utf8: continuation bytes still to come
    uint8_t seq = 0;          // utf8: the sequence's length
    std::string pending;      // iconv: bytes of an unfinished sequence
    uint32_t last = 0;        // the character shown last (0: none, or it can no longer change)
    int8_t last_width = 0;

    std::shared_ptr<CharsetIconv> from;   // the set to UTF-32 (iconv kind)
    std::shared_ptr<CharsetIconv> to;     // UTF-32 to the set (every kind but utf8 and cp437)
};

inline constexpr uint32_t CHARSET_NONE = 0xFFFFFFFF;

// The line's set by name (as the line table gives it). False, with cs left
// as CP437, when iconv does not know the name or the set is not one that
// keeps ASCII (and so the controls) as they are.
bool charset_open(Charset& cs, std::string_view name);

// Text bytes of the host (the parser splits off the controls) to cells,
// appended to out. A sequence left open at the end waits for the next call.
void charset_decode(Charset& cs, const uint8_t* bytes, size_t n, CharsetCells& out);
// The same into chunk (emptied first) until it is full or the bytes end:
// the number of bytes taken. For the utf8 and single kinds only.
size_t charset_decode_chunk(Charset& cs, const uint8_t* bytes, size_t n, CharsetChunk& out);
// Text known to be ASCII (the parser saw no byte above 7Fh): when nothing
// is left open before it, its bytes are its cells and true; the last one
// counts as shown for a mark that follows. False: it must be decoded.
inline bool charset_take_ascii(Charset& cs, uint8_t last) {
    if (cs.kind == CharsetKind::cp437) return true;
    if (cs.need > 0 || !cs.pending.empty()) return false;
    cs.last = last;
    cs.last_width = 1;
    return true;
}
// The leading ASCII of the bytes, which are their own cells, when nothing
// is left open before them: the caller prints them as they are, and they
// count as shown for a mark that follows.
size_t charset_ascii_prefix(Charset& cs, const uint8_t* bytes, size_t n);
// Something other than text follows (a control, a sequence): a sequence left
// open is one replacement glyph, and no later mark joins what was shown.
void charset_interrupt(Charset& cs, CharsetCells& out);
// charset_interrupt where it has nothing to show (nothing left open, no
// converter state to reset): done here, and true. False: call it.
inline bool charset_interrupt_quiet(Charset& cs) {
    if (cs.need > 0 || !cs.pending.empty() || cs.kind == CharsetKind::iconv) return false;
    cs.last = 0;
    return true;
}
// Forgets a sequence left open (the line was dropped).
void charset_reset(Charset& cs);

// --- Unicode scalars (xterm lines) -------------------------------------------
// Host text (no controls) to Unicode scalars: at most cap of them into out,
// their number in got; returns the bytes taken. A sequence left open waits
// in cs for the next call; a malformed one is U+FFFD. A CP437 line's bytes
// are the glyphs they show.
size_t charset_decode_scalars(Charset& cs, const uint8_t* bytes, size_t n, uint32_t* out, size_t cap, size_t& got);
// A control follows: a sequence left open is U+FFFD (true, in out).
bool charset_interrupt_scalar(Charset& cs, uint32_t& out);

// A whole text (status text, title) as cells, with a fresh state: controls
// kept as their bytes, a wide character as its glyph and a blank.
std::string charset_text_cells(const Charset& cs, std::string_view bytes);

// One character as bytes of the set, appended to out; false when the set
// cannot hold it (nothing appended).
bool charset_encode(Charset& cs, uint32_t cp, std::string& out);

// --- The shared tables -----------------------------------------------------
// The best-fit table: lines of "XXXX YY" (a code point and the code page
// byte that stands for it) and "XXXX+MMMM ZZZZ" (a character and a
// combining mark compose to a character), hex, # comments. Named once
// before lines are decoded and read with the tables when a character is
// first mapped to a cell (an xterm line never needs them); bad lines are
// skipped. False when the file cannot be read (the exact mapping alone
// serves then).
bool charset_load_fit(const std::string& path);
// The cell for a character: exact, else best fit, else the replacement glyph.
uint8_t charset_cell_of(uint32_t cp);
// Columns a character takes as the host counts them (wcwidth in a UTF-8
// locale): 0 for combining and zero-width characters, 2 for wide ones, else 1.
int charset_width(uint32_t cp);
// The code point a code page 437 cell shows (its glyph).
uint32_t charset_cell_unicode(uint8_t cell);
