// Arbitrary host bytes through emit and the escape interpreter, as the line
// loop hands them over; after every byte the cursor must stand inside the
// host's rows (column 80 being the pending wrap) and the scrolling region
// must be a non-empty band of them.
#include <cstdlib>

#include "fuzz_support.h"
#include "term/velterm.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TMP", fuzz_temp_dir().c_str(), 1);
    fuzz_load_strings("velor.str");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_console_reset();
    emu = EmuState{};
    HostScript script;
    script.input.assign(reinterpret_cast<const char*>(data), size);
    host_io_use_script(&script);
    uint8_t b;
    while (host_read_byte(&b, 0) == 1) {
        emit(b);
        FUZZ_CHECK(emu.scroll_top >= 0 && emu.scroll_top <= emu.scroll_bottom && emu.scroll_bottom <= 23);
        FUZZ_CHECK(con_screen.cursor_row >= 0 && con_screen.cursor_row <= 23);
        FUZZ_CHECK(con_screen.cursor_col >= 0 && con_screen.cursor_col <= 80);
        FUZZ_CHECK(emu.saved_row >= 0 && emu.saved_row <= 23 && emu.saved_col >= 0 && emu.saved_col <= 80);
        // The visible cursor is stored unclamped: column 80 after a full row.
    const ScreenMemory* m = con_screen_memory();
        FUZZ_CHECK(m->hw_row >= 0 && m->hw_row < CON_ROWS && m->hw_col >= 0 && m->hw_col <= CON_COLS);
    }
    host_io_use_script(nullptr);
    return 0;
}
