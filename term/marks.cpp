// The marks of the lines on velterm's screen: the shown line's log and the
// other lines' new output, bells and quiet (kept by the driver in each
// line's LineStatus), at the right end of the status row and beside the
// line menu's states; and the log key of the shown line.
#include <cstring>
#include <string>
#include <vector>

#include "../console/screen.h"
#include "../console/sysfile.h"
#include "../console/strings.h"
#include "velterm.h"

namespace {

constexpr int STR_LOG_ON = 81, STR_LOG_OFF = 82, STR_NO_LOG = 83, STR_MARK_LOG = 84;
constexpr int STR_MENU_OUTPUT = 87, STR_MENU_BELL = 88, STR_MENU_QUIET = 89, STR_MENU_LOG = 90;
// The status row keeps at least this much for the host's own text.
constexpr size_t MARKS_WIDTH = 32;

// What the overlay last put on the status row, from this column on, and
// the cells it covered (character and attribute), put back when it moves or
// before the line's screen is kept.
std::string drawn;
int drawn_col = CON_COLS;
std::vector<uint8_t> under;

bool same_cells(const std::string& text, int col) {
    for (size_t i = 0; i < text.size(); ++i)
        if (con_cell(CON_ROWS - 1, col + static_cast<int>(i))[0] != static_cast<uint8_t>(text[i])) return false;
    return true;
}

// The covered cells come back, unless the host wrote over the overlay.
void put_back() {
    if (!drawn.empty() && same_cells(drawn, drawn_col) && under.size() == drawn.size() * 2)
        std::memcpy(con_cell(CON_ROWS - 1, drawn_col), under.data(), under.size());
    drawn.clear();
    drawn_col = CON_COLS;
    under.clear();
}


}  // namespace

std::string marks_status_text() {
    std::string out;
    Driver* shown = vt.cur_driver;
    const int shown_line = shown ? current_of(shown) : -1;
    if (shown && shown_line >= 0) {
        const uint32_t f = drv_status_flags(*shown, shown_line);
        if (f & (STATUS_LOG | STATUS_LOG_FAILED)) out = std::string(con_str(STR_MARK_LOG)) + (f & STATUS_LOG_FAILED ? "!" : "");
    }
    // The others: name# new output, name! a bell, name~ quiet.
    for (Driver* d : vt.drivers) {
        const int count = drv_info(*d)->line_count;
        for (int k = 0; k < count; ++k) {
            if (d == shown && k == shown_line) continue;
            LineEntry* e = drv_line(*d, k);
            if (!e || e->state == LINE_FREE) continue;
            const uint32_t f = drv_status_flags(*d, k);
            const char* mark = (f & STATUS_BELL) ? "!" : (f & STATUS_ACTIVITY) ? "#" : (f & STATUS_SILENT) ? "~" : nullptr;
            if (!mark) continue;
            std::string word = drv_line_name(*d, k);
            for (char& c : word)
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
            word += mark;
            if (out.size() + 1 + word.size() > MARKS_WIDTH) {
                if (out.size() + 2 <= MARKS_WIDTH) out += " +";
                return out;
            }
            out += (out.empty() ? "" : " ") + word;
        }
    }
    return out;
}

bool marks_refresh() {
    Driver* d = vt.cur_driver;
    if (!d || current_of(d) < 0) return false;
    // The shown line's marks are seen.
    drv_clear_marks(*d, current_of(d), STATUS_ACTIVITY | STATUS_BELL);
    std::string text = marks_status_text();
    if (!text.empty()) text = " " + text + " ";
    const int col = CON_COLS - static_cast<int>(text.size());
    if (text == drawn && col == drawn_col && same_cells(text, col)) return false;
    const int row = con_screen.cursor_row, cur_col = con_screen.cursor_col;
    const uint16_t attr = con_screen.attr_word;
    put_back();
    under.assign(con_cell(CON_ROWS - 1, col), con_cell(CON_ROWS - 1, col) + text.size() * 2);
    if (!text.empty()) {
        con_set_cursor(CON_ROWS - 1, col);
        con_set_attr(con_screen.base_attr | ATTR_REVERSE | ATTR_BOLD);
        for (char c : text) con_put_char(static_cast<uint8_t>(c));
    }
    drawn = text;
    drawn_col = col;
    con_set_attr(attr);
    con_set_cursor(row, cur_col);
    return true;
}

bool marks_timed() {
    for (Driver* d : vt.drivers) {
        const int count = drv_info(*d)->line_count;
        for (int k = 0; k < count; ++k) {
            const LineOptions* o = drv_line_options(*d, k);
            LineEntry* e = drv_line(*d, k);
            if (o && o->silence && e && e->state != LINE_FREE) return true;
        }
    }
    return false;
}

void marks_forget() {
    drawn.clear();
    drawn_col = CON_COLS;
    under.clear();
}

void marks_hide() { put_back(); }

std::string marks_menu_text(Driver* d, int line) {
    const uint32_t f = drv_status_flags(*d, line);
    std::string out;
    auto add = [&](int s) { out += std::string("  ") + con_str(s); };
    if (!(d == vt.cur_driver && line == current_of(d))) {
        if (f & STATUS_BELL) add(STR_MENU_BELL);
        else if (f & STATUS_ACTIVITY) add(STR_MENU_OUTPUT);
    }
    if (f & STATUS_SILENT) add(STR_MENU_QUIET);
    if (f & (STATUS_LOG | STATUS_LOG_FAILED)) add(STR_MENU_LOG);
    return out;
}

void marks_toggle_log() {
    Driver* d = vt.cur_driver;
    const int line = d ? current_of(d) : -1;
    if (line < 0) return;
    const bool on = drv_status_flags(*d, line) & STATUS_LOG;
    std::string said;
    DrvResult r = drv_log(*d, line, on ? 0 : 1, std::string(), &said);
    if (r.ax != 0) show_status(con_format(STR_NO_LOG, "s", safe_text(said.empty() ? "error " + std::to_string(r.bx) : said).c_str()).c_str());
    else if (on) show_status(con_str(STR_LOG_OFF));
    else show_status(con_format(STR_LOG_ON, "s", safe_text(said).c_str()).c_str());
    marks_forget();
    marks_refresh();
}
