// Key names to the bytes a line's profile expects.
#include "send_keys.h"

#include <strings.h>

#include <cstdio>

#include "records.h"

namespace {

struct NamedKey {
    const char* name;
    const char* classic;
    const char* xterm;
};

constexpr NamedKey named_keys[] = {
    {"Tab", "\t", "\t"},         {"BTab", "\x1b[Z", "\x1b[Z"},    {"Esc", "\x1b", "\x1b"},
    {"Escape", "\x1b", "\x1b"},  {"BSpace", "\x08", "\x7f"},      {"Backspace", "\x08", "\x7f"},
    {"Space", " ", " "},         {"Up", "\x1b[A", "\x1b[A"},      {"Down", "\x1b[B", "\x1b[B"},
    {"Right", "\x1b[C", "\x1b[C"}, {"Left", "\x1b[D", "\x1b[D"},  {"Home", "\x1b[H", "\x1b[H"},
    {"End", "\x1b[F", "\x1b[F"}, {"PgUp", "\x1b[I", "\x1b[5~"},   {"PPage", "\x1b[I", "\x1b[5~"},
    {"PgDn", "\x1b[G", "\x1b[6~"}, {"NPage", "\x1b[G", "\x1b[6~"}, {"Ins", "\x1b[L", "\x1b[2~"},
    {"IC", "\x1b[L", "\x1b[2~"}, {"Del", "\x7f", "\x1b[3~"},      {"DC", "\x7f", "\x1b[3~"},
    {"F1", "\x1b[M", "\x1bOP"},  {"F2", "\x1b[N", "\x1bOQ"},      {"F3", "\x1b[O", "\x1bOR"},
    {"F4", "\x1b[P", "\x1bOS"},  {"F5", "\x1b[Q", "\x1b[15~"},    {"F6", "\x1b[R", "\x1b[17~"},
    {"F7", "\x1b[S", "\x1b[18~"}, {"F8", "\x1b[T", "\x1b[19~"},   {"F9", "\x1b[U", "\x1b[20~"},
    {"F10", "\x1b[V", "\x1b[21~"}, {"F11", "\x1b[W", "\x1b[23~"}, {"F12", "\x1b[X", "\x1b[24~"},
};

}  // namespace

const char* sendkey_names() {
    return "Enter, Tab, BTab, Esc, BSpace, Space, Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, "
           "F1..F12, C-x (Ctrl and a character), M-x (Alt and a character)";
}

bool sendkey_bytes(const std::string& name, uint32_t profile, uint32_t newline, std::string& out) {
    out.clear();
    if (strcasecmp(name.c_str(), "Enter") == 0 || strcasecmp(name.c_str(), "Return") == 0) {
        out = newline == NEWLINE_CRLF ? "\r\n" : newline == NEWLINE_LF ? "\n" : "\r";
        return true;
    }
    for (const NamedKey& k : named_keys)
        if (strcasecmp(name.c_str(), k.name) == 0) {
            out = profile == PROFILE_XTERM ? k.xterm : k.classic;
            return true;
        }
    if (name.size() == 3 && name[1] == '-' && (name[0] == 'C' || name[0] == 'c')) {
        const unsigned char c = static_cast<unsigned char>(name[2]);
        if (c == '?') {
            out = "\x7f";
            return true;
        }
        const unsigned char up = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
        if (up < '@' || up > '_') return false;
        out = std::string(1, static_cast<char>(up - '@'));
        return true;
    }
    if (name.size() == 3 && name[1] == '-' && (name[0] == 'M' || name[0] == 'm') &&
        static_cast<unsigned char>(name[2]) >= 0x20 && static_cast<unsigned char>(name[2]) < 0x7f) {
        out = std::string("\x1b") + name[2];
        return true;
    }
    return false;
}
