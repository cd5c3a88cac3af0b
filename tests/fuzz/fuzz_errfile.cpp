// The driver error box on arbitrary velor.err files: whatever the file
// holds, nothing is drawn outside the box's saved area, and the screen is
// whole again once the box is gone. The first two bytes pick the code.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "term/velterm.h"

namespace {

uint8_t before[CON_CELLS_BYTES];
bool checked_inside = false;

bool in_box(int r, int c) { return r >= 7 && r <= 13 && c >= 18 && c <= 61; }

void check_outside_box() {
    for (int r = 0; r < CON_ROWS; ++r)
        for (int c = 0; c < CON_COLS; ++c)
            if (!in_box(r, c)) FUZZ_CHECK(memcmp(con_cell(r, c), before + (r * CON_COLS + c) * 2, 2) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VELOR", fuzz_temp_dir().c_str(), 1);
    fuzz_load_strings("velor.str");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int code = static_cast<int16_t>(data[0] | (data[1] << 8));
    fuzz_write_file(fuzz_temp_dir() + "/velor.err", data + 2, size - 2);
    fuzz_console_reset();
    for (int i = 0; i < CON_CELLS_BYTES; ++i) con_screen.screen_mem[i] = static_cast<uint8_t>(i * 7 + 3);
    memcpy(before, con_screen.screen_mem, sizeof before);
    checked_inside = false;
    // The box waits for a key: look at the screen while it shows, then press.
    con_set_headless_wait_hook([] {
        check_outside_box();
        checked_inside = true;
        con_queue_key(KEY_ENTER);
    });
    show_driver_error(code, nullptr);
    con_set_headless_wait_hook(nullptr);
    FUZZ_CHECK(checked_inside);
    FUZZ_CHECK(memcmp(con_screen.screen_mem, before, sizeof before) == 0);
    return 0;
}
