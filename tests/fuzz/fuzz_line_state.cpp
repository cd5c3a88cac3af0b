// The reader of a line's saved emulation state on any bytes: it must read
// no further than the record, refuse what is not whole and intact, and what
// it takes must be a state the dialect can go on from (saved again, it
// reads back the same).
#include <string>

#include "emu/emu.h"
#include "emu/line_state.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EmuLine line = emu_line_new(EmuProfile::xterm);
    std::string why;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    if (!emu_line_state_load(line, in, &why)) {
        FUZZ_CHECK(!why.empty());
        FUZZ_CHECK(line.grid.rows == EMU_XTERM_ROWS && line.grid.cols == EMU_XTERM_COLS);
        return 0;
    }
    FUZZ_CHECK(line.cur_row >= 0 && line.cur_row < line.grid.rows);
    FUZZ_CHECK(line.cur_col >= 0 && line.cur_col < line.grid.cols);
    const std::string again = emu_line_state_save(line);
    EmuLine back = emu_line_new(EmuProfile::xterm);
    FUZZ_CHECK(emu_line_state_load(back, again, &why));
    FUZZ_CHECK(emu_line_state_save(back) == again);
    return 0;
}
