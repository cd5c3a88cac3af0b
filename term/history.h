// velterm, per-line history and the scrollback view.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../console/bindings.h"
#include "../console/events.h"
#include "../console/grid_frame.h"
#include "../driver/driver.h"
#include "../emu/emu.h"

struct InputEvent;

// The rows that scroll off the shown line's whole host area, kept in
// TMP/hst<v>.<n> (a ring of the line's `history` rows).
std::string line_history_path(int int_number, int line);
void history_add_rows(const uint8_t* cells, int rows);   // the emulation's hook
// `rows` rows added whose cells nobody will see: the rows after them push
// them out before the history is looked at (a backlog's catch-up).
void history_skip_rows(uint64_t rows);
void history_flush();                                    // rows waiting in memory to the file
void history_trim();                                     // the same, and their buffers given back (before a sleep)
uint64_t history_rows();                                 // rows kept for the shown line
bool history_row(uint64_t k, uint8_t* out);              // row k (0 the oldest), 160 bytes
void delete_line_history(int int_number, int line);
// An xterm line's history (history_grid.cpp): grid rows with their
// characters and colours, trimmed of trailing blanks, in TMP/hsx<v>.<n>.
std::string line_grid_history_path(int int_number, int line);
void history_grid_add(const EmuGrid& grid, int rows);    // the emulation's hook: rows 0..rows-1
void history_grid_skip(uint64_t rows);                   // as history_skip_rows
void history_grid_flush();
// Search in the scrollback view (term/history_search.cpp). A row's
// characters, each with its column.
struct SearchRow {
    std::vector<uint32_t> ch;
    std::vector<int> col;
};
// The rows searched: the history and the screen under it, 0 the oldest.
struct SearchRows {
    virtual ~SearchRows() = default;
    virtual uint64_t count() const = 0;
    virtual void text(uint64_t row, SearchRow& out) const = 0;
};
struct SearchHit {
    bool found = false;
    uint64_t row = 0;
    int col = 0;
    int len = 0;   // columns
};
// The character a key event types (its Unicode), 0 for a key that types none.
uint32_t key_character(const InputEvent& ev);
// No capital letter in the text: case is ignored.
bool search_folds_case(const std::u32string& text);
void search_row_from_cells(const uint8_t* cells, SearchRow& out);     // a classic row, 160 bytes
void search_row_from_grid(const EmuGrid& g, int row, SearchRow& out);  // a row of a grid
// The next match of text from (row, col): right of col and then the rows
// below going forward (down, newer), left of col and then the rows above
// going backward (up, older); none past the ends.
SearchHit search_find(const SearchRows& rows, const std::u32string& text, bool forward, uint64_t row, int col);
uint64_t history_grid_rows();                            // rows kept for the shown line
bool history_grid_row(uint64_t k, EmuGrid& into, int row);   // row k (0 the oldest) into a row of `into`
void delete_line_grid_history(int int_number, int line);
// The view, opened start_rows above the live screen; returns the key that
// ended it when that key is for the line loop (0 for none).
uint16_t scrollback_view(int start_rows, InputEvent* passed = nullptr);
inline constexpr int HK_SCROLLBACK = 6;                  // in hotkey_table: string 46
