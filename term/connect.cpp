// Connecting and disconnecting lines, hot-key numbers, driver error texts.
#include "velterm.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "../console/events.h"
#include "../console/paths.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "../console/textfile.h"
#include "../console/wrap.h"
#include "../console/sysfile.h"

namespace {

bool hotkey_taken(int n) {
    for (int i = 0; i < driver_count(); ++i) {
        Driver* d = vt.drivers[i];
        int count = drv_info(*d)->line_count;
        for (int k = 0; k < count; ++k) {
            LineEntry* e = drv_line(*d, k);
            if (e && e->hotkey == n) return true;
        }
    }
    return false;
}

// The box has room for this many characters of a text line.
constexpr size_t BOX_TEXT = 41;
// The error texts are a few KB; a file past this is damaged.
constexpr size_t ERR_FILE_LIMIT = 1 << 20;

std::string cut(std::string s, size_t width) {
    if (s.size() > width) s.resize(width);
    return s;
}

// The detail under the code's text: words wrapped to the box, a word too
// long for a row cut, at most DETAIL_ROWS rows.
constexpr size_t DETAIL_ROWS = 3;
std::vector<std::string> wrap_detail(const std::string& text) { return con_wrap(text, BOX_TEXT, DETAIL_ROWS); }

void put_centred(int row, const std::string& text) {
    std::string t = cut(text, 44);
    con_set_cursor(row, 18 + static_cast<int>(44 - t.size()) / 2);
    con_put_string(t.c_str());
}

}  // namespace

int connect_line(Driver* d) {
    int line = current_of(d);
    con_set_attr(con_screen.base_attr);
    con_clear_rect(0, 0, CON_ROWS, CON_COLS);
    con_set_cursor(0, 0);
    con_put_string(con_str(17));
    con_set_cursor(1, 0);
    con_mouse_show(0);
    // The call may take a while (a remote host); show the notice first.
    con_present();
    std::string why;
    DrvResult r = drv_connect(*d, line, &why);
    con_mouse_show(1);
    bool accepted = r.ax == 0;
    if (!accepted) {
        show_driver_error(r.bx, d, why);
    } else {
        int n = 1;
        while (n <= 10 && hotkey_taken(n)) ++n;
        if (n <= 10)
            if (LineEntry* e = drv_line(*d, line)) e->hotkey = static_cast<uint16_t>(n);
    }
    delete_line_screen(drv_info(*d)->int_number, line);
    host_buffer_drop(d, line);
    host_command_forget(d, line);
    return accepted ? 1 : 0;
}

void disconnect_line(Driver* d) {
    int line = current_of(d);
    DrvResult r = drv_disconnect(*d, line);
    if (r.ax != 0) {
        show_driver_error(r.bx, d);
        return;
    }
    if (LineEntry* e = drv_line(*d, line)) e->hotkey = 0;
    host_buffer_drop(d, line);
    delete_line_history(drv_info(*d)->int_number, line);
    host_command_forget(d, line);
    draw_line_list();
}

void disconnect_all() {
    for (int i = 0; i < driver_count(); ++i) {
        Driver* d = vt.drivers[i];
        int count = drv_info(*d)->line_count;
        for (int k = 0; k < count; ++k) {
            LineEntry* e = drv_line(*d, k);
            if (!e || e->state != LINE_CONNECTED) continue;
            drv_disconnect(*d, k);
            delete_line_screen(drv_info(*d)->int_number, k);
            e->hotkey = 0;
            host_buffer_drop(d, k);
            host_command_forget(d, k);
        }
        current_of(d) = -1;
    }
}

void show_driver_error(int code, Driver* d, const std::string& detail) {
    // The entry's text lines, as the box will show them.
    std::vector<std::string> text;
    {
        TextReader in(velor_file("velor.err"), ERR_FILE_LIMIT, 0);
        // A file that cannot be read says why in the box's text.
        if (!in.is_open()) {
            // The file on a row of its own (its end, where the name is),
            // the cause below it.
            const std::string& why = in.why();
            const size_t colon = why.rfind(": ");
            std::string file = why.substr(0, colon);
            if (file.size() > BOX_TEXT) file.erase(0, file.size() - BOX_TEXT);
            text.push_back(file);
            if (colon != std::string::npos) text.push_back(cut(why.substr(colon + 2), BOX_TEXT));
        }
        std::string line;
        bool found = false;
        while (in.is_open() && in.get_line(line, 80)) {
            if (std::atoi(line.c_str()) == code) {
                found = true;
                break;
            }
        }
        while (found && in.get_line(line, 80)) {
            if (std::atoi(line.c_str()) != 0) break;
            line.pop_back();   // the line end, or the last character of a piece
            // Three rows of 41 characters inside the frame; the rest is cut.
            if (text.size() < 3) text.push_back(cut(line, BOX_TEXT));
            else break;
        }
    }

    const std::vector<std::string> extra = wrap_detail(detail);
    const int height = 7 + static_cast<int>(extra.size());
    uint16_t base = con_screen.base_attr;
    uint16_t title = con_title_attr(base);
    ConBlock saved = con_save_rect(7, 18, height, 44);
    ConSpareRow spare(CON_ROWS - 2);
    con_set_attr(base);
    con_clear_rect(7, 18, height, 44);
    con_set_attr(base | ATTR_BOLD);
    con_draw_box(7, 18, height, 44);
    put_centred(7, con_str(40));
    con_set_cursor(8, 20);
    int line = d ? current_of(d) : -1;
    const char* name = d && line >= 0 ? drv_line_name(*d, line) : "";
    con_put_string(cut(con_format(41, "s", name), BOX_TEXT).c_str());

    con_set_attr(base);
    for (size_t i = 0; i < text.size(); ++i) {
        con_set_cursor(9 + static_cast<int>(i), 20);
        con_put_string(text[i].c_str());
    }

    for (size_t i = 0; i < extra.size(); ++i) {
        con_set_cursor(12 + static_cast<int>(i), 20);
        con_put_string(extra[i].c_str());
    }

    con_set_attr(title);
    con_set_cursor(5 + height, 20);
    con_put_string(cut(con_format(42, "d", code), BOX_TEXT).c_str());
    // Closed by Enter or Esc alone: what was typed ahead (for the line that
    // failed to connect) must not act on the menu behind the box.
    put_centred(6 + height, confirm_close_text());
    confirm_wait_close();
    con_restore_rect(saved, 7, 18, height, 44);
}
