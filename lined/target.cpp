// The target words of the line table (see target.h).
#include "target.h"

#include "serial_settings.h"

#include <cstdlib>

// Recognises the kind words of the line table and checks the target that goes with each.
// target_check picks the parser for the kind, runs it and throws the parsed values away, keeping
// only the message. The serial parser words its own errors, while the word splitter and the host
// parser just return false, so their messages are written here. Nothing is kept between calls.
bool target_kind(const std::string& w, uint32_t& kind) {
    static const struct { const char* name; uint32_t kind; } kinds[] = {
        {"pty", KIND_PTY}, {"tcp", KIND_TCP}, {"telnet", KIND_TELNET}, {"serial", KIND_SERIAL}, {"modem", KIND_MODEM},
        {"dial", KIND_DIAL}};
    for (auto& k : kinds)
        if (w == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

std::string target_check(uint32_t kind, const std::string& target) {
    if (target.size() >= DRV_TARGET_SIZE)
        return "target too long (at most " + std::to_string(DRV_TARGET_SIZE - 1) + " bytes)";
    // It goes into the line table and is shown by veldrv list and line.
    for (unsigned char c : target)
        if (c < 0x20 || c == 0x7F) return "a control character in the target";
    switch (kind) {
    case KIND_PTY: {
        std::vector<std::string> words;
        if (!split_words(target, words)) return "unterminated quote or trailing backslash in the command";
        if (words.empty()) return "a pty line needs a command";
        return {};
    }
    case KIND_TCP:
    case KIND_TELNET: {
        std::string host;
        int port;
        if (!parse_host_port(target, host, port)) return "expected HOST:PORT, got \"" + target + "\"";
        return {};
    }
    case KIND_SERIAL:
    case KIND_MODEM: {
        if (target.empty()) return kind == KIND_SERIAL ? "a serial line needs a device" : "a modem line needs a device";
        SerialSettings s;
        return serial_settings_parse(target, s);
    }
    case KIND_DIAL:
        if (!target.empty()) return "a dial line takes no target (it is dialled)";
        return {};
    }
    return "unknown line kind";
}

const char* kind_name(uint32_t kind) {
    switch (kind) {
    case KIND_PTY: return "pty";
    case KIND_TCP: return "tcp";
    case KIND_TELNET: return "telnet";
    case KIND_SERIAL: return "serial";
    case KIND_DIAL: return "dial";
    case KIND_MODEM: return "modem";
    }
    return "?";
}

// Without brackets the last colon separates the port; with them, "[::1]:23" gives host "::1" and
// port 23. host and port may have been changed even when the result is false, so use them only on
// true.
bool parse_host_port(const std::string& text, std::string& host, int& port, int default_port) {
    std::string t = target_trim(text);
    std::string port_text;
    if (!t.empty() && t[0] == '[') {
        size_t close = t.find(']');
        if (close == std::string::npos) return false;
        host = t.substr(1, close - 1);
        std::string rest = t.substr(close + 1);
        if (rest.empty()) port_text.clear();
        else if (rest[0] == ':') port_text = rest.substr(1);
        else return false;
    } else {
        size_t colon = t.rfind(':');
        if (colon == std::string::npos) {
            host = t;
        } else {
            host = t.substr(0, colon);
            port_text = t.substr(colon + 1);
            // "::1" splits at its last colon into ":" and "1"; the colon left in the host shows
            // that it was a bare address.
            if (host.find(':') != std::string::npos) return false;  // a bare v6 address needs brackets
        }
    }
    if (host.empty() || host.find_first_of(" \t") != std::string::npos) return false;
    if (port_text.empty()) {
        // A trailing colon, as in "host:", is refused even with a default port. t.back() is valid
        // because an empty t has already failed the host test.
        if (default_port <= 0 || t.back() == ':') return false;
        port = default_port;
        return true;
    }
    // Five digits keep atoi within range; 0 and 99999 get through here and fail the range test
    // below.
    if (port_text.find_first_not_of("0123456789") != std::string::npos || port_text.size() > 5) return false;
    port = std::atoi(port_text.c_str());
    return port >= 1 && port <= 65535;
}

std::string target_trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    // Text of blanks only has no first character to keep, and npos must not reach the arithmetic
    // below. For " ab " b is 1 and e is 2, so two characters are taken.
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}
