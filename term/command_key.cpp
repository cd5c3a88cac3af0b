// The command key of xterm lines: every key goes to the host, velterm's
// commands sit behind the command key (the line's prefix option, else
// velterm's --prefix or VELOR_PREFIX, else Ctrl+]). The key, then a letter
// names the command; the key twice sends it to the host. Alt+F1..F10 keep
// switching lines unless the line says hotkeys=off.
#include <string>

#include "../console/bindings.h"
#include "../console/events.h"
#include "../console/menu.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "lines_internal.h"
#include "prefix_key.h"
#include "velterm.h"

namespace {

// The commands' keys: strings 100 to 109, 120, 97 and 98, in this order.
enum Command {
    C_MENU, C_INFO, C_HANGUP, C_LEAVE, C_QUIT, C_CAPTURE, C_SCROLLBACK, C_PASTE, C_HELP, C_BREAK, C_LOG, C_ECHO, C_HEX,
    C_COUNT
};
constexpr int S_FIRST_KEY = 100, S_STATUS = 110, S_UNKNOWN = 111, S_QUIT_ASK = 112;
constexpr int S_WAITING = 118, S_LOG_KEY = 120, S_ECHO_KEY = 97, S_HEX_KEY = 98, S_BREAK_SENT = 85, S_NO_BREAK = 86;

struct Keys {
    bool loaded = false;
    uint16_t keys[C_COUNT][3] = {};
};
Keys keys;

void load_keys() {
    if (keys.loaded) return;
    static constexpr const char* fallback[C_COUNT] = {"0x6d 0x4d", "0x69 0x49", "0x68 0x48", "0x78 0x58", "0x71 0x51",
                                                      "0x70 0x50", "0x5b 0x4900", "0x5d", "0x3f 0x3b00", "0x62 0x42",
                                                      "0x6c 0x4c", "0x65 0x45", "0x76 0x56"};
    for (int c = 0; c < C_COUNT; ++c) {
        const int n = c == C_LOG ? S_LOG_KEY : c == C_ECHO ? S_ECHO_KEY : c == C_HEX ? S_HEX_KEY : S_FIRST_KEY + c;
        if (con_parse_keys(con_str(n), keys.keys[c]) <= 0) con_parse_keys(fallback[c], keys.keys[c]);
    }
    keys.loaded = true;
}

int shown_int_number() { return drv_info(*vt.cur_driver)->int_number; }
int shown_line() { return current_of(vt.cur_driver); }

// The shown line's options that decide here (the defaults headless).
LineOptions shown_options() {
    if (!vt.cur_driver || shown_line() < 0) return LineOptions{};
    return drv_options(*vt.cur_driver, shown_line());
}

bool pending = false;   // the command key was typed; the next key names the command
ConBlock status_saved;  // the status row as it was before the key

void status_put(const std::string& text) {
    if (!status_saved) status_saved = con_save_rect(24, 0, 1, CON_COLS);
    show_status(text.c_str());
}

void status_back() {
    if (status_saved) con_restore_rect(status_saved, 24, 0, 1, CON_COLS);
    status_saved = ConBlock();
}

// What a key shows as in a message.
std::string key_text(const InputEvent& ev) {
    if (ev.key.id == KID_CHAR && ev.key.uc > 0x20 && ev.key.uc < 0x7F && !(ev.key.mods & ~KMOD_SHIFT))
        return std::string(1, static_cast<char>(ev.key.uc));
    if (ev.code > 0x20 && ev.code < 0x7F) return std::string(1, static_cast<char>(ev.code));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04Xh", ev.code);
    return buf;
}

}  // namespace

uint8_t command_key_of_shown() {
    const LineOptions o = shown_options();
    if (o.keys & KEYS_PREFIX_SET) return static_cast<uint8_t>(o.keys & 0xFF);
    return vt.prefix_key;
}

std::string command_key_status() {
    return con_format(S_STATUS, "s", prefix_key_name(command_key_of_shown()).c_str());
}

bool command_key_pending() { return pending; }

CommandKeyResult command_key_take(const InputEvent& ev, InputEvent* replay) {
    load_keys();
    const uint8_t prefix = command_key_of_shown();
    const bool is_prefix = ev.code == prefix && !(ev.key.mods & KMOD_ALT) && ev.key.id != KID_PC_ONLY;
    if (!pending) {
        int n = 0;
        if (con_hotkey_number(ev, &n) && !(shown_options().keys & KEYS_HOTKEYS_OFF)) {
            hotkey_switch(n, 1);
            title_show_line();
            return CommandKeyResult::taken;
        }
        if (!is_prefix) return CommandKeyResult::to_host;
        pending = true;
        status_put(con_format(S_WAITING, "s", prefix_key_name(prefix).c_str()));
        return CommandKeyResult::taken;
    }
    if (ev.key.id == KID_PC_ONLY) return CommandKeyResult::taken;   // the key that follows says it
    pending = false;
    status_back();
    if (is_prefix) return CommandKeyResult::to_host;   // the key twice: once to the host
    const uint16_t code = ev.code;
    auto bound = [&](Command c) { return con_key_bound(code, keys.keys[c]) != 0; };
    if (code == KEY_ESC) return CommandKeyResult::taken;
    if (bound(C_MENU)) {
        lines_park(vt.cur_driver, shown_line());
        save_line_screen(shown_int_number(), shown_line());
        con_set_cursor_shape(0);
        return CommandKeyResult::leave_loop;
    }
    if (bound(C_HANGUP)) {
        if (!hangup_allowed(vt.cur_driver, shown_line())) return CommandKeyResult::taken;
        disconnect_shown();
        return CommandKeyResult::leave_loop;
    }
    if (bound(C_INFO)) {
        show_statistics();
        return CommandKeyResult::taken;
    }
    if (bound(C_LEAVE)) {
        save_line_screen(shown_int_number(), shown_line());
        leave_program(2);
    }
    if (bound(C_QUIT)) {
        if (!confirm_ask(con_str(S_QUIT_ASK))) return CommandKeyResult::taken;
        disconnect_all();
        leave_program(0);
    }
    if (bound(C_CAPTURE)) {
        con_mouse_show(0);
        capture_screen();
        con_mouse_show(1);
        return CommandKeyResult::taken;
    }
    if (bound(C_SCROLLBACK)) {
        InputEvent passed;
        if (scrollback_view(24, &passed) && passed.type == EV_KEY) *replay = passed;
        return CommandKeyResult::taken;
    }
    if (bound(C_PASTE)) {
        paste_cut_file();
        return CommandKeyResult::taken;
    }
    if (bound(C_HELP)) {
        con_show_help("velor.hlp", con_str(32), con_str(19), "On an xterm line");
        return CommandKeyResult::taken;
    }
    if (bound(C_BREAK)) {
        // Said on the status row either way, as the classic key does.
        const DrvResult b = drv_break(*vt.cur_driver, shown_line());
        show_status(con_str(b.ax == 0 ? S_BREAK_SENT : S_NO_BREAK));
        marks_forget();
        return CommandKeyResult::taken;
    }
    if (bound(C_LOG)) {
        marks_toggle_log();
        return CommandKeyResult::taken;
    }
    if (bound(C_ECHO) || bound(C_HEX)) {
        view_toggle(bound(C_HEX));
        return CommandKeyResult::taken;
    }
    if (code >= '0' && code <= '9') {
        hotkey_switch(code == '0' ? 10 : code - '0', 1);
        title_show_line();
        return CommandKeyResult::taken;
    }
    con_beep();
    const std::string name = prefix_key_name(prefix);
    status_put(con_format(S_UNKNOWN, "ssss", name.c_str(), key_text(ev).c_str(), name.c_str(), name.c_str()));
    // The message stays until the status row is written again.
    status_saved = ConBlock();
    return CommandKeyResult::taken;
}

void command_key_reset() {
    pending = false;
    status_saved = ConBlock();
}
