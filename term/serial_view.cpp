// Two views of a line for serial consoles: local echo (what is typed shows
// on the line's screen as it is sent, for a far end that echoes nothing) and
// a hex view (the line's bytes shown as hexadecimal, sixteen to a row,
// instead of being emulated). Both start from the line's echo= and view=
// options and are toggled per line.
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "../console/strings.h"
#include "velterm.h"

namespace {

constexpr int STR_ECHO_ON = 124, STR_ECHO_OFF = 125, STR_HEX_ON = 126, STR_HEX_OFF = 127;
constexpr int HEX_PER_ROW = 16;

struct LineView {
    bool echo = false;
    bool hex = false;
    int hex_count = 0;   // bytes on the hex row so far
};

std::map<std::pair<const Driver*, int>, LineView> views;
bool keys_to_host = false;   // host_write is sending typed keys now

LineView& view_of(Driver* d, int line) {
    auto key = std::make_pair(static_cast<const Driver*>(d), line);
    auto it = views.find(key);
    if (it != views.end()) return it->second;
    LineView& v = views[key];
    const LineOptions o = drv_options(*d, line);
    v.echo = o.echo != 0;
    v.hex = o.view == VIEW_HEX;
    return v;
}

}  // namespace

void view_feed(Driver* d, int line, EmuLine& e, const uint8_t* bytes, size_t n) {
    LineView& v = view_of(d, line);
    if (!v.hex) {
        zmodem_watch_feed(d, line, e, bytes, n);
        return;
    }
    std::string text;
    text.reserve(n * 3 + n / HEX_PER_ROW * 2 + 2);
    for (size_t i = 0; i < n; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x ", bytes[i]);
        text += buf;
        if (++v.hex_count == HEX_PER_ROW) {
            text += "\r\n";
            v.hex_count = 0;
        }
    }
    emu_feed(e, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool view_hex(Driver* d, int line) { return view_of(d, line).hex; }

void view_keys_begin() { keys_to_host = true; }
void view_keys_end() { keys_to_host = false; }

void view_echo(const void* bytes, size_t n) {
    if (!keys_to_host || !vt.cur_driver || current_of(vt.cur_driver) < 0) return;
    Driver* d = vt.cur_driver;
    const int line = current_of(d);
    if (!view_of(d, line).echo) return;
    // What is typed shows as a far end that echoes would show it: Enter's
    // CR starts a new row.
    std::string shown;
    const char* p = static_cast<const char*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        shown += p[i];
        if (p[i] == '\r' && (i + 1 >= n || p[i + 1] != '\n')) shown += '\n';
    }
    keys_to_host = false;   // nothing the emulation answers is echoed
    view_feed(d, line, shown_emu(), reinterpret_cast<const uint8_t*>(shown.data()), shown.size());
    keys_to_host = true;
}

void view_toggle(bool hex) {
    Driver* d = vt.cur_driver;
    if (!d || current_of(d) < 0) return;
    LineView& v = view_of(d, current_of(d));
    bool& on = hex ? v.hex : v.echo;
    on = !on;
    if (hex && on) v.hex_count = 0;
    show_status(con_str(hex ? (on ? STR_HEX_ON : STR_HEX_OFF) : (on ? STR_ECHO_ON : STR_ECHO_OFF)));
    marks_forget();
}

void view_forget(const Driver* d, int line) { views.erase({d, line}); }
