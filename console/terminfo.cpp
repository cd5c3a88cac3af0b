// The terminfo database, through ncurses' low-level functions. Kept apart:
// <term.h> defines many lower-case macros.
#include <string>

#include "term_internal.h"

#include <curses.h>
#include <term.h>

namespace {

// Padding ("$<5>", "$<2*/>") is for tputs and real delays; the presenter
// writes whole frames, so it is dropped.
std::string strip_padding(const char* s) {
    std::string out;
    for (size_t i = 0; s[i];) {
        if (s[i] == '$' && s[i + 1] == '<') {
            size_t j = i + 2;
            while (s[j] && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.' || s[j] == '*' || s[j] == '/')) ++j;
            if (s[j] == '>') {
                i = j + 1;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

}  // namespace

bool con_ti_setup(const char* term_name, int fd) {
    int err = 0;
    TERMINAL* old = cur_term;
    if (setupterm(const_cast<char*>(term_name), fd, &err) != OK) return false;
    // Each set-up makes a new entry; the one it replaces is ours to free.
    if (old != nullptr && old != cur_term) del_curterm(old);
    return true;
}

std::string con_ti_str(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return strip_padding(s);
}

int con_ti_num(const char* name) { return tigetnum(const_cast<char*>(name)); }

bool con_ti_flag(const char* name) { return tigetflag(const_cast<char*>(name)) > 0; }

std::string con_ti_param(const std::string& cap, int p1, int p2, int p3) {
    if (cap.empty()) return {};
    char* s = tiparm(cap.c_str(), p1, p2, p3);
    return s ? strip_padding(s) : std::string();
}
