// The screen-image loader on short, long and odd files: it must read no
// further than the file, write no further than the screen, and leave the
// cursor on the screen (column 80 being the pending wrap).
#include <cstdio>

#include "console/image.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_console_reset();
    // fmemopen refuses an empty buffer; an empty file is a stream at its end.
    static const uint8_t nothing = 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(size ? data : &nothing), size ? size : 1, "rb");
    if (!f) return 0;
    if (!size) fgetc(f);
    con_load_screen(f);
    fclose(f);
    FUZZ_CHECK(con_screen.cursor_row >= 0 && con_screen.cursor_row < CON_ROWS);
    FUZZ_CHECK(con_screen.cursor_col >= 0 && con_screen.cursor_col <= CON_COLS);
    FUZZ_CHECK(con_screen.cursor_shape >= 0 && con_screen.cursor_shape <= 2);
    // The visible cursor is stored unclamped: column 80 after a full row.
    const ScreenMemory* m = con_screen_memory();
    FUZZ_CHECK(m->hw_row >= 0 && m->hw_row < CON_ROWS && m->hw_col >= 0 && m->hw_col <= CON_COLS);

    // What is loaded saves back to the same image.
    if (size >= static_cast<size_t>(CON_IMAGE_BYTES)) {
        char* out = nullptr;
        size_t out_size = 0;
        FILE* g = open_memstream(&out, &out_size);
        con_save_screen(g);
        fclose(g);
        FUZZ_CHECK(out_size == static_cast<size_t>(CON_IMAGE_BYTES));
        FUZZ_CHECK(memcmp(out, data, CON_CELLS_BYTES) == 0);
        free(out);
    }
    return 0;
}
