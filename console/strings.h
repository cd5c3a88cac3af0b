// Strings files: a count line and numbered quoted texts, loaded once.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct StringTable {
    int count = 0;
    std::vector<std::optional<std::string>> slots;  // slot n is text n
};
extern StringTable con_strings;

// Loads $VELOR/<name> into con_strings; on failure writes the exact message to
// standard error and exits with code 1.
void con_load_strings(const char* name);

// The same loader with the outcome returned: empty on success, else the
// message that con_load_strings writes.
std::string con_load_strings_from(const std::string& path, StringTable& table);

// Copies src into dst up to the first unescaped double quote or `end`,
// translating the escapes; returns the bytes written (without the zero).
size_t con_unescape(char* dst, const char* src, const char* end);

// Text n, or null when the slot holds none.
const char* con_string(int n);
// Text n, or "" when the slot holds none.
const char* con_str(int n);

// Formats text n as a printf format, but only when its conversions match
// `kinds` exactly, one letter per argument: 's' text, 'd' int, 'l' long,
// 'c' char, 'x' unsigned ("%%" is always allowed; a text may use fewer
// arguments than given, never more). A text that does not match is returned
// as it stands, so a damaged strings file can never read a wrong argument.
std::string con_format(int n, const char* kinds, ...);
std::string con_vformat(const char* fmt, const char* kinds, va_list ap);
bool con_format_ok(const char* fmt, const char* kinds);
