// The size of an xterm line's screen: the outer terminal's, less the status
// row. The shown line takes it at start, when it is shown, and at every
// resize (before the next frame is drawn); its driver hears of it (pty
// window size, telnet NAWS). Hidden lines keep theirs until they are shown.
// Classic lines stay 80 x 25 and their driver's 80 x 24.
#include <algorithm>

#include "../console/terminal.h"
#include "lines_internal.h"

namespace {

bool fitting = false;   // a resize's own hooks (rows leaving the top) do not fit again

}  // namespace

bool screen_size_fit(Driver* d, int line) {
    if (fitting || !d || line < 0) return false;
    EmuLine* e = term_emu_find(d, line);
    if (!e) e = &term_emu(d, line);
    if (e->profile != EmuProfile::xterm) return false;
    int term_rows = 0, term_cols = 0;
    con_terminal_size(&term_rows, &term_cols);
    const int rows = std::clamp(term_rows - 1, 1, static_cast<int>(LINE_MAX_SIZE));
    const int cols = std::clamp(term_cols, 1, static_cast<int>(LINE_MAX_SIZE));
    const bool resize = e->grid.rows != rows || e->grid.cols != cols;
    if (resize) {
        fitting = true;
        emu_resize(*e, rows, cols);
        fitting = false;
    }
    int drv_rows = 0, drv_cols = 0;
    drv_line_size(*d, line, &drv_rows, &drv_cols);
    if (drv_rows != rows || drv_cols != cols) drv_size_nowait(*d, line, rows, cols);
    return resize;
}

bool screen_size_fit_shown() {
    Driver* d = vt.cur_driver;
    return d && lines_shown_now() && screen_size_fit(d, current_of(d));
}
