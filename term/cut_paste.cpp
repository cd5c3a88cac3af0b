// Cut and paste with the right mouse button: a click sends the cut file to
// the host, a drag copies the marked screen text into the cut file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "../console/events.h"
#include "../console/image.h"
#include "../console/paths.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/sysfile.h"
#include "../console/terminal.h"
#include "../console/textfile.h"
#include "velterm.h"

namespace {

// The cut file's name must fit 80 bytes with its terminating zero; a longer
// name is a file that cannot be opened.
constexpr size_t CUT_PATH_BYTES = 80;
// One paste piece: at most 80 characters, as read with an 81-byte buffer.
constexpr size_t PASTE_PIECE_BYTES = 81;
constexpr uint8_t RIGHT_BUTTON = 2;
// A paste goes to the host as typed text; no cut file of a screen comes near
// this, and a file this large is no cut file at all.
constexpr size_t PASTE_FILE_LIMIT = 1 << 20;
enum : int { S_NO_PASTE = 59 };

struct CutPath {
    std::string path;          // empty: no usable name
    bool in_scratch = false;   // the default name in the scratch directory
};

CutPath cut_path() {
    CutPath p;
    if (const char* v = std::getenv("VCUT")) {
        p.path = v;
    } else {
        std::string dir = tmp_dir();
        if (dir.empty()) return p;
        p.path = path_join(dir, "velor.cut");
        p.in_scratch = true;
    }
    if (!path_fits(p.path, CUT_PATH_BYTES)) p.path.clear();
    return p;
}

bool earlier(int r1, int c1, int r2, int c2) { return r1 < r2 || (r1 == r2 && c1 < c2); }

// The button's bit as the last poll saw it. Its release normally comes as
// MOUSE_RIGHT_RELEASE, but while the left button is involved the right one
// is not reported at all, so the bit is what tells the drag is over.
bool right_button_down() { return (con_input.prev_buttons & RIGHT_BUTTON) != 0; }

// A piece of the cut file (code page 437) in the host's set; a character
// the set lacks is left out, and *lost tells.
std::string paste_in_set(Charset& cs, const std::string& piece, bool* lost) {
    if (cs.kind == CharsetKind::cp437) return piece;
    std::string out;
    for (unsigned char c : piece) {
        if (c < 0x80) out += static_cast<char>(c);
        else if (!charset_encode(cs, charset_cell_unicode(c), out)) *lost = true;
    }
    return out;
}

// An incomplete UTF-8 character at the end of text, taken off it.
std::string utf8_cut_tail(std::string& text) {
    size_t i = text.size(), back = 0;
    while (i > 0 && back < 3 && (static_cast<uint8_t>(text[i - 1]) & 0xC0) == 0x80) --i, ++back;
    if (i == 0) return {};
    const auto lead = static_cast<uint8_t>(text[i - 1]);
    const size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (need == 0 || back >= need) return {};
    std::string tail = text.substr(i - 1);
    text.resize(i - 1);
    return tail;
}

// The characters of UTF-8 text; a malformed byte is skipped.
std::vector<uint32_t> utf8_code_points(const std::string& text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        const size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        bool ok = n > 0 && i + n <= text.size();
        for (size_t k = 1; ok && k < n; ++k) {
            const auto c = static_cast<uint8_t>(text[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3F);
        }
        if (ok) out.push_back(cp);
        i += ok ? n : 1;
    }
    return out;
}

// UTF-8 cut text in the line's set. An xterm line takes every character its
// set has (a UTF-8 line the text as it is); a classic line the text as its
// screen would show it, code page 437 cells with the best fit, then in its
// set. What cannot be sent is left out, and *lost tells.
std::string paste_utf8_in_set(Charset& cs, bool xterm, const std::string& text, bool* lost) {
    Charset utf8;
    charset_open(utf8, "UTF-8");
    if (!xterm) return paste_in_set(cs, charset_text_cells(utf8, text), lost);
    std::string out;
    if (cs.kind == CharsetKind::utf8) {
        // Well-formed characters only: a damaged file sends no stray bytes.
        for (size_t i = 0; i < text.size();) {
            const auto b = static_cast<uint8_t>(text[i]);
            const size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
            bool ok = n > 0 && i + n <= text.size();
            for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80;
            if (ok) out.append(text, i, n);
            else *lost = true;
            i += ok ? n : 1;
        }
        return out;
    }
    for (uint32_t cp : utf8_code_points(text))
        if (!charset_encode(cs, cp, out)) *lost = true;
    return out;
}

}  // namespace

void toggle_selection(int r1, int c1, int r2, int c2) {
    if (earlier(r2, c2, r1, c1)) {
        std::swap(r1, r2);
        std::swap(c1, c2);
    }
    for (int row = r1; row <= r2; ++row) {
        const int from = row == r1 ? c1 : 0;
        const int to = row == r2 ? c2 - 1 : CON_COLS - 1;
        if (to >= from) con_reverse_rect(row, from, 1, to - from + 1);
    }
}

namespace {

// The cut file opened for writing anew; null when it cannot be.
FILE* open_cut_file() {
    const CutPath p = cut_path();
    if (p.path.empty()) return nullptr;
    // The scratch directory's file must not be a link planted there; a file
    // that VCUT names is the user's own choice and is opened as it is.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    if (p.in_scratch) flags |= O_NOFOLLOW;
    int fd;
    do fd = open(p.path.c_str(), flags, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    // Cut only once it is known to be ours: a file someone else put there
    // (or a FIFO, a device) is neither written nor emptied.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (p.in_scratch && st.st_uid != geteuid()) ||
        ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "w");
    if (!f) close(fd);
    return f;
}

}  // namespace

void write_cut_file(int r1, int c1, int r2, int c2) {
    if (earlier(r2, c2, r1, c1)) {
        std::swap(r1, r2);
        std::swap(c1, c2);
    }
    // The text is made once, for the cut file and the outer terminal's
    // clipboard alike.
    char* text = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&text, &size);
    if (!mem) return;
    con_write_text(mem, r1, c1, r2, c2);
    fclose(mem);
    const std::string cut(text, size);
    free(text);
    if (FILE* f = open_cut_file()) {
        fwrite(cut.data(), 1, cut.size(), f);
        fclose(f);
        cut_file_noted(cut_path().path, false);
    }
    con_offer_clipboard(cut);
}

void write_cut_file_grid(const EmuGrid& g, int r1, int c1, int r2, int c2) {
    if (earlier(r2, c2, r1, c1)) {
        std::swap(r1, r2);
        std::swap(c1, c2);
    }
    const std::string cut = grid_cut_text(g, r1, c1, r2, c2);
    if (FILE* f = open_cut_file()) {
        fwrite(cut.data(), 1, cut.size(), f);
        fclose(f);
        cut_file_noted(cut_path().path, true);
    }
    con_offer_clipboard_utf8(cut);
}

void write_cut_text(const std::string& text) {
    FILE* f = open_cut_file();
    if (!f) return;
    // Lines end in LF as the cut file's own do; a CR LF or a lone CR is one
    // line end, and a zero byte (which would end a pasted piece) is left out.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            fputc('\n', f);
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c != '\0') {
            fputc(c, f);
        }
    }
    fclose(f);
    cut_file_noted(cut_path().path, false);
}

void paste_cut_file() {
    const CutPath p = cut_path();
    if (p.path.empty()) return;
    // Read by the rules it is written by: in the scratch directory only the
    // user's own file, never a link planted there.
    TextReader in(p.path, PASTE_FILE_LIMIT, p.in_scratch ? SYSFILE_NO_LINK | SYSFILE_OWN : 0);
    if (!in.is_open()) {
        // No file yet is no paste, as before anything was cut.
        struct stat st {};
        if (lstat(p.path.c_str(), &st) != 0 && errno == ENOENT) return;
        show_status(con_format(S_NO_PASTE, "s", in.why().c_str()).c_str());
        return;
    }
    std::vector<std::string> pieces;
    std::string piece, whole;
    while (in.get_line(piece, PASTE_PIECE_BYTES)) {
        whole += piece;
        pieces.push_back(piece);
    }
    const bool utf8 = cut_file_is_utf8(p.path, whole);
    const EmuLine& e = shown_emu();
    const bool xterm = e.profile == EmuProfile::xterm;
    // With bracketed paste the host is told where the text begins and ends;
    // an ESC inside it could end the bracket early, so it is left out.
    // Without it, the text goes as typed keys: no control byte but tab and
    // the line ends, so a cut text (one set by a host included) cannot
    // carry an escape sequence or a control key into the shell.
    const bool bracketed = xterm && e.bracketed_paste;
    Charset& cs = shown_emu().charset;
    bool lost = false;
    held_keys_release();
    if (bracketed) host_write("\x1b[200~", 6);
    // Each piece goes out as read, its line end included, in the line's
    // character set; a failed send does not stop the rest. A line end goes
    // as the line's Enter when its newline option asks for CR LF or LF (a
    // raw host takes a pasted line as a typed one); otherwise as the
    // profile always sent it: LF on classic, Enter's CR on xterm.
    std::string line_end = host_enter_bytes();
    if (line_end == "\r" && !xterm) line_end = "\n";
    // A UTF-8 character cut by the end of a piece goes with the next one.
    std::string carry;
    for (std::string& text : pieces) {
        std::string out;
        for (char c : text) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (c == '\n') out += line_end;
            else if (bracketed ? c == '\x1b' : (u < 0x20 || u == 0x7F) && c != '\t' && c != '\r') continue;
            else out.push_back(c);
        }
        std::string bytes;
        if (utf8) {
            out.insert(0, carry);
            carry = utf8_cut_tail(out);
            bytes = paste_utf8_in_set(cs, xterm, out, &lost);
        } else {
            bytes = paste_in_set(cs, out, &lost);
        }
        host_write(bytes.data(), bytes.size());
    }
    if (!carry.empty()) lost = true;
    if (bracketed) host_write("\x1b[201~", 6);
    if (in.error()) show_status(con_format(S_NO_PASTE, "s", in.why().c_str()).c_str());
    if (lost) con_beep();
}

namespace {

// Where a cut is marked: screen memory's cells (a classic line), or the
// cells of an xterm line's own screen, which the presenter shows reversed.
struct Marking {
    const EmuGrid* grid = nullptr;

    void pointer(int* row, int* col) const {
        if (grid) {
            mouse_grid_cell(row, col);
        } else {
            *row = con_input.last_mouse_row;
            *col = con_input.last_mouse_col;
        }
    }
    // The highlight from the start cell to the pointer (that cell not
    // included); on screen memory by reversing what lies between the old
    // pointer cell and the new one.
    void show(int start_row, int start_col, int from_row, int from_col, int row, int col) const {
        if (!grid) {
            toggle_selection(from_row, from_col, row, col);
            return;
        }
        if (earlier(row, col, start_row, start_col)) {
            std::swap(start_row, row);
            std::swap(start_col, col);
        }
        con_set_grid_mark(ConGridMark{true, start_row, start_col, row, col});
    }
    void clear(int start_row, int start_col, int row, int col) const {
        if (grid) con_set_grid_mark(ConGridMark{});
        else toggle_selection(start_row, start_col, row, col);
    }
    void cut(int start_row, int start_col, int row, int col) const {
        if (grid) write_cut_file_grid(*grid, start_row, start_col, row, col);
        else write_cut_file(start_row, start_col, row, col);
    }
};

}  // namespace

void cut_and_paste() {
    // The grid drawn (the scrollback view's rows, the line's screen), or
    // the shown line's screen when no frame asks for one (headless).
    const EmuGrid* grid = con_grid_frame().grid;
    const Marking m{grid ? grid : shown_grid()};
    int start_row = 0, start_col = 0;
    m.pointer(&start_row, &start_col);
    InputEvent ev;

    // Until the pointer leaves the press cell or the button comes up. A held
    // button reports at every poll; the wait sleeps until something new.
    for (;;) {
        con_wait_input();
        if (con_hangup_signal) return;
        con_poll_event(ev);
        int row = 0, col = 0;
        m.pointer(&row, &col);
        const bool at_start = row == start_row && col == start_col;
        if (!right_button_down()) {
            // A release on another cell means the pointer moved: that is a
            // cut of the cells between, not a click.
            if (at_start)
                paste_cut_file();
            else
                m.cut(start_row, start_col, row, col);
            return;
        }
        if (!at_start) break;
    }

    // The drag: each step moves the highlight's end to the pointer, so the
    // highlight always runs from the start cell to the pointer, the later
    // of the two not included.
    int last_row = start_row;
    int last_col = start_col;
    for (;;) {
        int row = 0, col = 0;
        m.pointer(&row, &col);
        if (!right_button_down()) {
            m.cut(start_row, start_col, row, col);
            break;
        }
        if (row != last_row || col != last_col) {
            m.show(start_row, start_col, last_row, last_col, row, col);
            last_row = row;
            last_col = col;
        }
        con_wait_input();
        if (con_hangup_signal) break;   // the program is leaving: no cut
        con_poll_event(ev);
    }
    // Exactly the highlighted area, which need not reach the release cell
    // when the release came with a move.
    m.clear(start_row, start_col, last_row, last_col);
}
