// What the xterm dialect's files share: the print path on the grid, the
// scrolls, and the entries of the dialect's tables.
#pragma once
#include <cstddef>
#include <cstdint>

#include "emu.h"

// Text: bytes known to be ASCII, decoded scalars, the host's text in the
// line's set (decoded here), the end of a text (a control follows).
void emu_xterm_ascii(EmuLine& line, const uint8_t* bytes, size_t n);
void emu_xterm_put_scalars(EmuLine& line, const uint32_t* cps, size_t n);
void emu_xterm_text(EmuLine& line, const uint8_t* bytes, size_t n);
void emu_xterm_text_end(EmuLine& line);
// REP: the last character printed, n more times.
void emu_xterm_repeat(EmuLine& line, int n);
// Columns of a scalar on the grid: 1, 2, 0 (a mark that joins) or -1 (none).
int emu_xterm_width(uint32_t cp);

// The region [top, bottom] of the shown grid scrolled by n (blanks in the
// pen's background come in); rows leaving the main screen's top when the
// region is the whole screen go to grid_scrolled_off first.
void emu_xterm_scroll_up(EmuLine& line, int top, int bottom, int n);
void emu_xterm_scroll_down(EmuLine& line, int top, int bottom, int n);
// IND and RI: down (up) a row, the region scrolled at its edge.
void emu_xterm_index(EmuLine& line);
void emu_xterm_reverse_index(EmuLine& line);

// A sequence of the dialect by its name: the control sequences are found
// by private marker, intermediate and final byte; the escape sequences by
// intermediate and final byte (0 in `final_byte`: any final, as the
// designations of G0..G3 take).
using EmuXtermHandler = void (*)(EmuLine& line, const EmuSeq& seq);
struct EmuXtermEntry {
    uint8_t prefix;       // '?' '>' '=' '<' or 0
    uint8_t inter;        // the one intermediate, or 0
    uint8_t final_byte;
    const char* name;     // the mnemonic: CUP, DECSTBM, ED ...
    EmuXtermHandler handler;
};

// The modes (SM/RM and DECSET/DECRST) and DECRQM's answer for one.
void emu_xterm_mode(EmuLine& line, int mode, bool dec, bool set);
// 0 not recognised, 1 set, 2 reset, 3 permanently set, 4 permanently reset.
int emu_xterm_mode_state(const EmuLine& line, int mode, bool dec);
