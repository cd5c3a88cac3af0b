// DRV_SIZE: a line's screen size. The slot keeps it, so a line connected
// later starts at it; a connected line's far end hears of it at once.
#include <sys/ioctl.h>
#include <termios.h>

#include <cstring>

#include "daemon.h"
#include "drv_errors.h"

int16_t line_set_size(Daemon& dm, Line& l, const std::string& data) {
    uint16_t rows = 0, cols = 0;
    if (data.size() != 4) return DRV_ERR_BAD_CALL;
    std::memcpy(&rows, data.data(), 2);
    std::memcpy(&cols, data.data() + 2, 2);
    if (rows == 0 || cols == 0 || rows > LINE_MAX_SIZE || cols > LINE_MAX_SIZE) return DRV_ERR_BAD_CALL;
    const bool same = dm.rec->rows[l.index] == rows && dm.rec->cols[l.index] == cols;
    dm.rec->rows[l.index] = rows;
    dm.rec->cols[l.index] = cols;
    // Published in the driver's bytes of the parameter record (rows, cols).
    LineParamsHead h;
    uint8_t* p = dm.rec->params(l.index);
    std::memcpy(&h, p, sizeof h);
    h.rows = rows;
    h.cols = cols;
    std::memcpy(p, &h, sizeof h);
    if (same || l.fd < 0 || l.connecting || dm.rec->entry(l.index)->state == LINE_FREE) return 0;
    if (l.kind == KIND_PTY) {
        // The kernel sends the terminal's foreground group SIGWINCH.
        winsize ws{};
        ws.ws_row = rows;
        ws.ws_col = cols;
        ioctl(l.fd, TIOCSWINSZ, &ws);
    } else if (l.telnet) {
        std::string naws;
        telnet_resize(l.tn, rows, cols, naws);
        if (!naws.empty() && !l.write_failed) {
            PendingWrite w;
            w.bytes = std::move(naws);
            l.out.push_back(std::move(w));
            line_flush(dm, l);
        }
    }
    return 0;
}
