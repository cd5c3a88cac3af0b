// Screen capture of an xterm line's own screen: its real size, each cell
// drawn with the 8 x 16 font (a character by its code page 437 glyph or the
// nearest one) in the cell's colours, into an uncompressed RGB TIFF.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../console/colour.h"
#include "velterm.h"

namespace {

constexpr int CELL_W = 8, CELL_H = 16;
// Colours are 0xRRGGBB throughout; these two serve cells that name neither a palette entry nor an
// RGB value.
constexpr uint32_t DEFAULT_FG = 0xE5E5E5, DEFAULT_BG = 0x000000;
// Pixel rows within a cell, counted from 0 at the top.
constexpr int UNDERLINE_ROW = 14, STRIKE_ROW = 8;

enum : uint16_t { TIFF_SHORT = 3, TIFF_LONG = 4, TIFF_RATIONAL = 5 };

struct Header {
    std::vector<uint8_t> bytes;
    void u16(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // The value field has four bytes. Data that needs more, such as three shorts or a rational, is
    // stored after the directory and value holds its file offset.
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);   // a short sits in the low half
    }
};

// Must equal the number of entry() calls in write_grid_image_header, as the offsets below are
// computed from it.
constexpr int ENTRIES = 14;
// File header, entry count, 12 bytes an entry, and the link to a next directory: 8 + 2 + 168 + 4 =
// 182.
constexpr uint32_t IFD_END = 8 + 2 + ENTRIES * 12 + 4;
// Three shorts at 182, two rationals of 8 bytes at 188 and 196, pixels from 204. The header
// function must write them in this order and size.
constexpr uint32_t BITS_AT = IFD_END, XRES_AT = BITS_AT + 6, YRES_AT = XRES_AT + 8, DATA_AT = YRES_AT + 8;

uint32_t rgb_of(EmuColor c, uint32_t def) {
    switch (emu_color_kind(c)) {
    case EMU_COLOR_KIND_PALETTE: return con_colour_palette(emu_color_palette_index(c));
    case EMU_COLOR_KIND_RGB: return c & 0xFFFFFF;
    default: return def;
    }
}

// The mask removes the bit each channel shifts into its neighbour: 0xE5E5E5 becomes 0x72F2F2, then
// 0x727272.
uint32_t half(uint32_t c) { return (c >> 1) & 0x7F7F7F; }

}  // namespace

void write_grid_image_header(FILE* f, int width, int height) {
    Header h;
    h.u16(0x4949);   // "II": little-endian
    h.u16(42);
    h.u32(8);
    h.u16(ENTRIES);
    const uint32_t w = static_cast<uint32_t>(width), ht = static_cast<uint32_t>(height);
    // TIFF wants the entries in ascending tag order, so a new one has to go in its place.
    h.entry(254, TIFF_LONG, 1, 0);            // NewSubfileType: the image itself
    h.entry(256, TIFF_LONG, 1, w);            // ImageWidth
    h.entry(257, TIFF_LONG, 1, ht);           // ImageLength
    h.entry(258, TIFF_SHORT, 3, BITS_AT);     // BitsPerSample: 8, 8, 8
    h.entry(259, TIFF_SHORT, 1, 1);           // Compression: none
    h.entry(262, TIFF_SHORT, 1, 2);           // PhotometricInterpretation: RGB
    h.entry(273, TIFF_LONG, 1, DATA_AT);      // StripOffsets
    h.entry(274, TIFF_SHORT, 1, 1);           // Orientation: top left
    h.entry(277, TIFF_SHORT, 1, 3);           // SamplesPerPixel
    h.entry(278, TIFF_LONG, 1, ht);           // RowsPerStrip: one strip
    // Has to match what write_grid_image_rows writes: 80 x 24 cells are 640 x 384 pixels, 737280
    // bytes.
    h.entry(279, TIFF_LONG, 1, w * ht * 3);   // StripByteCounts
    h.entry(282, TIFF_RATIONAL, 1, XRES_AT);  // XResolution
    h.entry(283, TIFF_RATIONAL, 1, YRES_AT);  // YResolution
    h.entry(296, TIFF_SHORT, 1, 2);           // ResolutionUnit: inch
    h.u32(0);                                 // no further directory
    // From here the data the offsets point to: BITS_AT, then XRES_AT and YRES_AT, each 120/1.
    for (int i = 0; i < 3; ++i) h.u16(8);
    h.u32(120), h.u32(1);
    h.u32(120), h.u32(1);
    fwrite(h.bytes.data(), 1, h.bytes.size(), f);
}

// Renders one text row at a time into band and writes it out. The font belongs to the caller,
// which passes its lookup as glyph_row.
void write_grid_image_rows(FILE* f, const EmuGrid& g, const EmuCursor& cursor, uint8_t (*glyph_row)(uint8_t, int)) {
    const size_t row_bytes = static_cast<size_t>(g.cols) * CELL_W * 3;
    // Reused for each text row without clearing, since every cell overwrites all its pixels. At 80
    // columns a pixel line is 1920 bytes and the band 30720.
    std::vector<uint8_t> band(row_bytes * CELL_H);
    for (int r = 0; r < g.rows; ++r) {
        const EmuCell* row = emu_grid_row(g, r);
        for (int c = 0; c < g.cols; ++c) {
            const EmuCell& cell = row[c];
            uint32_t fg = rgb_of(cell.fg, DEFAULT_FG), bg = rgb_of(cell.bg, DEFAULT_BG);
            // Bold brightens the first eight colours, as most terminals show it.
            if ((cell.attr & EMU_ATTR_BOLD) && emu_color_kind(cell.fg) == EMU_COLOR_KIND_PALETTE &&
                emu_color_palette_index(cell.fg) < 8)
                fg = con_colour_palette(emu_color_palette_index(cell.fg) + 8);
            // Dimming comes before the swaps, so it affects the text colour, which a reversed cell
            // then shows as its background.
            if (cell.attr & EMU_ATTR_DIM) fg = half(fg);
            if (cell.attr & EMU_ATTR_REVERSE) std::swap(fg, bg);
            // A second swap: the cursor on a reversed cell shows the colours unreversed, so it
            // still stands out from its neighbours.
            if (cursor.visible && r == cursor.row && c == cursor.col) std::swap(fg, bg);
            // Such a cell is drawn as a space but keeps its colours, and underline or strike still
            // applies.
            const bool hidden = (cell.attr & EMU_ATTR_INVISIBLE) || (cell.flags & EMU_CELL_RIGHT);
            const uint8_t pc = hidden ? ' ' : charset_cell_of(emu_cell_base(g, cell));
            for (int k = 0; k < CELL_H; ++k) {
                uint8_t bits = glyph_row(pc, k);
                if ((k == UNDERLINE_ROW && (cell.attr & EMU_ATTR_UNDERLINE_MASK)) ||
                    (k == STRIKE_ROW && (cell.attr & EMU_ATTR_STRIKE)))
                    bits = 0xFF;
                // Pixel line k of the band, then 24 bytes for each cell to the left: k = 1, c = 2
                // at 80 columns is 1920 + 48 = 1968.
                uint8_t* px = band.data() + static_cast<size_t>(k) * row_bytes + static_cast<size_t>(c) * CELL_W * 3;
                for (int x = 0; x < CELL_W; ++x) {
                    // The highest bit is the leftmost pixel.
                    const uint32_t v = (bits & (0x80 >> x)) ? fg : bg;
                    *px++ = static_cast<uint8_t>(v >> 16);
                    *px++ = static_cast<uint8_t>(v >> 8);
                    *px++ = static_cast<uint8_t>(v);
                }
            }
        }
        // A failed write is not reported here; capture_screen checks the stream after the last row
        // and removes the file.
        fwrite(band.data(), 1, band.size(), f);
    }
}
