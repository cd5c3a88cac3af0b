// Screen capture: rows 0 to 23 of the text screen rendered with an 8 x 16
// font into an uncompressed bilevel TIFF picture of 640 x 384 pixels; an
// xterm line's own screen in colour at its size (capture_grid.cpp).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "../console/paths.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/sysfile.h"
#include "velterm.h"

namespace {

constexpr int GLYPH_ROWS = 16;
constexpr size_t FONT_BYTES = 256 * GLYPH_ROWS;
constexpr int PICTURE_TEXT_ROWS = 24;   // the status row is not part of it
constexpr size_t ROW_BYTES = CON_COLS;  // 640 pixels, 8 to a byte
constexpr size_t HEADER_BYTES = 342;
constexpr int MAX_CAPTURES = 1000;

// The font, read at the first capture and kept for the run. Only a file of
// exactly 256 glyphs is a font: anything else would draw blank or wrong
// glyphs without a word, so it is refused and the capture is not made.
std::vector<uint8_t> font;
bool font_loaded = false;

enum : int { S_NO_CAPTURE = 58, S_CAPTURED = 93 };

bool load_font() {
    const std::string path = path_join(velor_dir(), "cfont.16");
    std::string data, why;
    if (sysfile_read(path, FONT_BYTES, 0, data, &why) && data.size() != FONT_BYTES)
        why = safe_text(path) + ": damaged (" + std::to_string(data.size()) + " bytes, a font has " +
              std::to_string(FONT_BYTES) + ")";
    if (!why.empty()) {
        show_status(con_format(S_NO_CAPTURE, "s", why.c_str()).c_str());
        return false;
    }
    font.assign(data.begin(), data.end());
    font_loaded = true;
    return true;
}

uint8_t glyph_row(uint8_t ch, int k) {
    const size_t at = static_cast<size_t>(ch) * GLYPH_ROWS + static_cast<size_t>(k);
    return at < font.size() ? font[at] : 0;
}

// A new capture file: the first free name from screen.0 to screen.999. An
// existing name, a link among them, is skipped rather than overwritten.
int create_capture_file(std::string& path, std::string& why) {
    const std::string dir = tmp_dir();
    if (dir.empty()) {
        why = "no scratch directory (TMP)";
        return -1;
    }
    for (int n = 0; n < MAX_CAPTURES; ++n) {
        path = path_join(dir, "screen." + std::to_string(n));
        int fd;
        do fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) return fd;
        if (errno != EEXIST) {
            why = safe_text(path) + ": " + std::strerror(errno);
            return -1;
        }
    }
    why = safe_text(path_join(dir, "screen.0")) + " to screen." + std::to_string(MAX_CAPTURES - 1) + " all exist";
    return -1;
}

struct HeaderWriter {
    std::array<uint8_t, HEADER_BYTES> bytes{};
    size_t at = 0;
    void u16(uint16_t v) {
        bytes[at++] = static_cast<uint8_t>(v);
        bytes[at++] = static_cast<uint8_t>(v >> 8);
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    // Every entry holds one value.
    void entry(uint16_t tag, uint16_t type, uint32_t value) {
        u16(tag);
        u16(type);
        u32(1);
        u32(value);   // a 16-bit value sits in the low half
    }
};

enum : uint16_t { TIFF_BYTE = 1, TIFF_SHORT = 3, TIFF_LONG = 4, TIFF_RATIONAL = 5 };

}  // namespace

void write_image_header(FILE* f) {
    HeaderWriter h;
    h.u16(0x4949);   // "II": little-endian
    h.u16(42);
    h.u32(8);        // the directory follows at once
    h.u16(26);
    h.entry(255, TIFF_SHORT, 1);      // SubfileType: full-resolution image
    h.entry(256, TIFF_SHORT, 640);    // ImageWidth
    h.entry(257, TIFF_SHORT, 384);    // ImageLength
    h.entry(258, TIFF_SHORT, 1);      // BitsPerSample
    h.entry(259, TIFF_SHORT, 1);      // Compression: none
    h.entry(262, TIFF_SHORT, 0);      // PhotometricInterpretation: 0 is white
    h.entry(263, TIFF_SHORT, 1);      // Thresholding
    h.entry(266, TIFF_SHORT, 1);      // FillOrder: most significant bit first
    h.entry(273, TIFF_LONG, HEADER_BYTES);   // StripOffsets
    h.entry(274, TIFF_SHORT, 1);      // Orientation: top left
    h.entry(277, TIFF_SHORT, 1);      // SamplesPerPixel
    h.entry(278, TIFF_LONG, 384);     // RowsPerStrip
    h.entry(279, TIFF_LONG, 30720);   // StripByteCounts
    h.entry(280, TIFF_SHORT, 0);      // MinSampleValue
    h.entry(281, TIFF_SHORT, 1);      // MaxSampleValue
    h.entry(282, TIFF_RATIONAL, 326); // XResolution, at its offset
    h.entry(283, TIFF_RATIONAL, 334); // YResolution
    h.entry(284, TIFF_SHORT, 1);      // PlanarConfiguration
    h.entry(32840, TIFF_SHORT, 2);    // private tags, part of the fixed layout
    h.entry(32841, TIFF_SHORT, 1);
    h.entry(32842, TIFF_SHORT, 2);
    h.entry(32843, TIFF_SHORT, 1);
    h.entry(32844, TIFF_LONG, 0);
    h.entry(32845, TIFF_LONG, 0);
    // One byte, not none: libtiff-based readers refuse the whole picture
    // for an entry that holds no value.
    h.entry(32846, TIFF_BYTE, 0);
    h.entry(32847, TIFF_SHORT, 1);
    h.u32(0);                         // no further directory
    h.u32(120);                       // 120 dots per inch (the default unit)
    h.u32(1);
    h.u32(120);
    h.u32(1);
    fwrite(h.bytes.data(), 1, h.at, f);
}

void write_image_rows(FILE* f) {
    std::vector<uint8_t> band(GLYPH_ROWS * ROW_BYTES);
    const bool cursor_shown = con_screen.cursor_shape != 0;
    for (int r = 0; r < PICTURE_TEXT_ROWS; ++r) {
        for (int c = 0; c < CON_COLS; ++c) {
            const uint8_t* cell = con_cell(r, c);
            const uint8_t ch = cell[0];
            const uint8_t a = cell[1];
            const bool at_cursor = cursor_shown && r == con_screen.cursor_row && c == con_screen.cursor_col;
            for (int k = 0; k < GLYPH_ROWS; ++k) {
                uint8_t b = glyph_row(ch, k);
                // A background colour or blink shows as white on black.
                if (a > 0x0F) b = static_cast<uint8_t>(~b);
                if (at_cursor) b = static_cast<uint8_t>(~b);
                band[static_cast<size_t>(k) * ROW_BYTES + static_cast<size_t>(c)] = b;
            }
        }
        fwrite(band.data(), 1, band.size(), f);
    }
}

void capture_screen() {
    if (!font_loaded && !load_font()) return;
    std::string path, why;
    int fd = create_capture_file(path, why);
    if (fd < 0) {
        show_status(con_format(S_NO_CAPTURE, "s", why.c_str()).c_str());
        return;
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(path.c_str());
        show_status(con_format(S_NO_CAPTURE, "s", std::strerror(errno)).c_str());
        return;
    }
    // An xterm line's own screen: its real size, in colour.
    if (const EmuGrid* g = shown_grid()) {
        write_grid_image_header(f, g->cols * 8, g->rows * GLYPH_ROWS);
        write_grid_image_rows(f, *g, emu_cursor(shown_emu()), glyph_row);
    } else {
        write_image_header(f);
        write_image_rows(f);
    }
    const bool failed = std::ferror(f) != 0;
    // The file is the user's only proof of the screen: a short one is removed
    // and said to be missing, never left as if it were whole.
    if (std::fclose(f) != 0 || failed) {
        const int e = errno;
        unlink(path.c_str());
        show_status(con_format(S_NO_CAPTURE, "s", (safe_text(path) + ": " + std::strerror(e)).c_str()).c_str());
        return;
    }
    show_status(con_format(S_CAPTURED, "s", safe_text(path).c_str()).c_str());
}
