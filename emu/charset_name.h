// Character set names as the line table spells them: iconv takes any case
// and punctuation, so "utf8", "UTF-8" and "utf_8" are one set.
#pragma once
#include <cctype>
#include <string>
#include <string_view>

// The name folded for comparison: lower case, without - _ . and blanks.
inline std::string charset_name_key(std::string_view name) {
    std::string k;
    for (char c : name) {
        if (c == '-' || c == '_' || c == '.' || c == ' ') continue;
        k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return k;
}

inline bool charset_name_is_utf8(std::string_view name) { return charset_name_key(name) == "utf8"; }

// CP437 and its other names: the code page that the screen itself holds.
inline bool charset_name_is_cp437(std::string_view name) {
    const std::string k = charset_name_key(name);
    return k == "cp437" || k == "ibm437" || k == "437" || k == "cspc8codepage437";
}
