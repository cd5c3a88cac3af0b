// xterm's operating-system commands: OSC 0, 1 and 2 set the line's title,
// OSC 52 may set the cut file; this system's own requests come as APC
// strings; every other string shows nothing.
#include <string>

#include "emu.h"

namespace {

constexpr size_t TITLE_KEEP = 80;

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 to bytes; false for text that is not base64.
bool b64_decode(std::string_view in, std::string& out) {
    unsigned acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const int v = b64_value(c);
        if (v < 0) return false;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return true;
}

void set_title(EmuLine& l, std::string_view text) {
    // Only printable bytes: a title goes onto the status line and into the
    // outer terminal's own title.
    std::string t;
    for (char c : text) {
        if (t.size() >= TITLE_KEEP) break;
        const auto b = static_cast<unsigned char>(c);
        t.push_back(b < 0x20 || b == 0x7F ? ' ' : c);
    }
    l.title = t;
    if (emu_hooks.title) emu_hooks.title(l, l.title);
}

// The wait of a request: decimal seconds, 0 (not said) to 3600.
bool request_wait(std::string_view digits, int* wait_s) {
    if (digits.empty() || digits.size() > 4) return false;
    int v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 3600) return false;
    *wait_s = v;
    return true;
}

// A host request on an xterm line, as an APC string that terminals which
// do not know it drop: "velor;command;WAIT;TEXT" asks for a local command
// (WAIT: the seconds the host waits for its answer), "velor;status;TEXT"
// shows a status text. Only printable text within EMU_REQUEST_KEEP is a
// request; anything else shows nothing, as every other APC.
void host_request(EmuLine& l, std::string_view text) {
    if (l.parser.text_over) return;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return;
    }
    constexpr std::string_view command = "velor;command;", status = "velor;status;";
    if (text.substr(0, status.size()) == status) {
        if (emu_hooks.status) emu_hooks.status(l, text.substr(status.size(), EMU_STATUS_KEEP));
        return;
    }
    if (text.substr(0, command.size()) != command) return;
    const std::string_view rest = text.substr(command.size());
    const size_t semi = rest.find(';');
    int wait_s = 0;
    if (semi == std::string_view::npos || !request_wait(rest.substr(0, semi), &wait_s)) return;
    const std::string_view words = rest.substr(semi + 1);
    if (emu_hooks.command) emu_hooks.command(l, words.substr(0, EMU_COMMAND_KEEP), words.size() > EMU_COMMAND_KEEP, wait_s);
}

}  // namespace

void emu_xterm_string(EmuLine& l, uint8_t kind, std::string_view text) {
    if (kind == '_') return host_request(l, text);
    if (kind != ']') return;
    const size_t semi = text.find(';');
    if (semi == std::string_view::npos) return;
    const std::string_view num = text.substr(0, semi), rest = text.substr(semi + 1);
    if (num == "0" || num == "2") {
        set_title(l, rest);
    } else if (num == "1") {
        // The icon name: the screen has no icon; it is the title while
        // no other was set.
        if (l.title.empty()) set_title(l, rest);
    } else if (num == "52") {
        // 52;selections;base64. A query ("?") is never answered: the cut
        // file is the user's.
        const size_t semi2 = rest.find(';');
        if (semi2 == std::string_view::npos) return;
        const std::string_view data = rest.substr(semi2 + 1);
        if (data == "?") return;
        std::string decoded;
        if (!b64_decode(data, decoded)) return;
        if (emu_hooks.cut_text) emu_hooks.cut_text(l, decoded);
    }
}
