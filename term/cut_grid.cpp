// Cut on an xterm line's own screen: the marked cells as UTF-8 text (a
// wide character once, combining marks kept, a row the host's text wrapped
// from joined to the next), and which form a cut file holds when it is
// pasted: velterm remembers what it wrote last; a file changed since is
// UTF-8 when it reads as UTF-8 with characters beyond ASCII.
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "velterm.h"

namespace {

struct CutNote {
    bool known = false;
    bool utf8 = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
};
CutNote note;

bool same_file(const struct stat& st) {
    return note.known && st.st_dev == note.dev && st.st_ino == note.ino && st.st_size == note.size &&
           st.st_mtim.tv_sec == note.mtime.tv_sec && st.st_mtim.tv_nsec == note.mtime.tv_nsec;
}

// Well-formed UTF-8 with at least one character beyond ASCII.
bool reads_as_utf8(const std::string& s) {
    bool beyond = false;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const int n = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
        if (n == 0 || i + static_cast<size_t>(n) >= s.size()) return false;
        uint32_t cp = b & (0x3Fu >> n);
        for (int k = 1; k <= n; ++k) {
            const auto c = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        // Overlong forms, surrogates and what lies beyond Unicode are not UTF-8.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        beyond = true;
        i += static_cast<size_t>(n) + 1;
    }
    return beyond;
}

}  // namespace

std::string grid_cut_text(const EmuGrid& g, int r1, int c1, int r2, int c2) {
    std::string out;
    if (g.rows <= 0 || g.cols <= 0) return out;
    for (int r = std::max(r1, 0); r <= r2 && r < g.rows; ++r) {
        int from = r == r1 ? c1 : 0;
        const int to = r == r2 ? std::min(c2, g.cols - 1) : g.cols - 1;
        const EmuCell* row = emu_grid_row(g, r);
        // Begun on the right half of a wide character: the character is in.
        if (from > 0 && from < g.cols && (row[from].flags & EMU_CELL_RIGHT)) --from;
        std::string text;
        for (int c = std::max(from, 0); c <= to; ++c) emu_cell_utf8(g, row[c], text);
        // The host's text goes on in the next row: no line end there.
        const bool wrapped = r != r2 && to == g.cols - 1 && emu_grid_row_wrapped(g, r);
        if (!wrapped) {
            while (!text.empty() && text.back() == ' ') text.pop_back();
        }
        out += text;
        if (r != r2 && !wrapped) out += '\n';
    }
    return out;
}

void cut_file_noted(const std::string& path, bool utf8) {
    struct stat st {};
    note = CutNote{};
    if (stat(path.c_str(), &st) != 0) return;
    note.known = true;
    note.utf8 = utf8;
    note.dev = st.st_dev;
    note.ino = st.st_ino;
    note.size = st.st_size;
    note.mtime = st.st_mtim;
}

bool cut_file_is_utf8(const std::string& path, const std::string& content) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && same_file(st)) return note.utf8;
    return reads_as_utf8(content);
}
