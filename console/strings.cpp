// Strings files: a slot count, then numbered quoted texts, one per line.
// Every text a program shows comes from here, so the loader never trusts the
// file: numbers outside the table, a bad count and a dangling backslash are
// all harmless, and texts used as printf formats are checked first.
#include "strings.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "paths.h"
#include "sysfile.h"
#include "textfile.h"

StringTable con_strings;

namespace {

// The file is read in pieces of at most 159 characters, the line end
// included; a longer line goes on as pieces of its own.
constexpr size_t LINE_BUFFER = 160;
constexpr long MAX_COUNT = 32767;  // the count is a 16-bit signed number
// Far beyond any real strings file (a few KB); a larger one is damaged.
constexpr size_t FILE_LIMIT = 1 << 20;

std::string message(const char* fmt, const std::string& path) {
    std::string out = fmt;
    auto at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, path);
    return out;
}

const char* const MSG_OPEN = "Cannot open strings file %s\n";
const char* const MSG_FORMAT = "Invalid strings file format for %s\n";
const char* const MSG_MEMORY = "Out of memory for string table\n";

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The count as "%d\n" reads it: white space, an optionally signed decimal
// number, then all white space after it. `next` gets the first character
// after that white space (EOF at the end). False when there is no number.
bool read_count(TextReader& in, long& count, int& next) {
    int c = in.get();
    while (c != EOF && is_space(c)) c = in.get();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = in.get();
    }
    if (!is_digit(c)) return false;
    long v = 0;
    for (; is_digit(c); c = in.get())
        if (v <= MAX_COUNT) v = v * 10 + (c - '0');  // saturates past the range
    while (c != EOF && is_space(c)) c = in.get();
    count = negative ? -v : v;
    next = c;
    return true;
}

// One piece of the file: stores its text in the table when it defines one.
// Throws std::bad_alloc only.
void take_line(std::string piece, StringTable& table) {
    // A zero byte ends a line as it would end a C string.
    if (auto z = piece.find('\0'); z != std::string::npos) piece.resize(z);
    if (piece.empty() || !is_digit(static_cast<unsigned char>(piece[0]))) return;

    long number = 0;
    for (size_t i = 0; i < piece.size() && is_digit(static_cast<unsigned char>(piece[i])); ++i)
        if (number < table.count) number = number * 10 + (piece[i] - '0');
    if (number <= 0 || number >= table.count) return;  // slot 0 and slots past the end do not exist

    // The character before the final one is cut off with everything after
    // it: for `7 "text"` plus a line end that is the closing quote.
    if (piece.size() < 2) return;
    const size_t cut = piece.size() - 2;
    const size_t quote = piece.find('"');
    if (quote == std::string::npos || quote >= cut) return;
    const char* src = piece.data() + quote + 1;
    const char* end = piece.data() + cut;
    // The opening quote's byte pays for the terminating zero.
    std::string text(cut - quote, '\0');
    size_t n = con_unescape(text.data(), src, end);
    text.resize(n);
    table.slots[static_cast<size_t>(number)] = std::move(text);
}

}  // namespace

size_t con_unescape(char* dst, const char* src, const char* end) {
    char* out = dst;
    while (src < end && *src && *src != '"') {
        if (*src == '\\') {
            // A backslash with nothing after it yields nothing.
            if (src + 1 >= end || src[1] == '\0') break;
            *out++ = src[1] == 'n' ? '\n' : src[1];
            src += 2;
        } else {
            *out++ = *src++;
        }
    }
    *out = '\0';
    return static_cast<size_t>(out - dst);
}

std::string con_load_strings_from(const std::string& path, StringTable& table) {
    if (!path_fits(path, LINE_BUFFER)) return message(MSG_OPEN, safe_text(path));
    TextReader in(path, FILE_LIMIT, 0);
    if (!in.is_open()) return "Cannot open strings file " + in.why() + "\n";

    long count = 0;
    int next = EOF;
    if (!read_count(in, count, next) || count <= 0 || count > MAX_COUNT) return message(MSG_FORMAT, safe_text(path));

    StringTable loaded;
    try {
        loaded.count = static_cast<int>(count);
        loaded.slots.resize(static_cast<size_t>(count));
        std::string piece;
        if (next != EOF) {
            // The first character after the count's white space opens the
            // first line; the piece limit counts it.
            std::string rest;
            piece.assign(1, static_cast<char>(next));
            if (in.get_line(rest, LINE_BUFFER - 1)) piece += rest;
            take_line(piece, loaded);
            while (in.get_line(piece, LINE_BUFFER)) take_line(piece, loaded);
        }
    } catch (const std::bad_alloc&) {
        return MSG_MEMORY;
    }
    if (in.error()) return "Cannot read strings file " + (in.why().empty() ? safe_text(path) : in.why()) + "\n";
    table = std::move(loaded);
    return {};
}

void con_load_strings(const char* name) {
    std::string err = con_load_strings_from(velor_file(name), con_strings);
    if (err.empty()) return;
    std::fputs(err.c_str(), stderr);
    std::exit(1);
}

const char* con_string(int n) {
    if (n < 0 || n >= con_strings.count || static_cast<size_t>(n) >= con_strings.slots.size()) return nullptr;
    const auto& slot = con_strings.slots[static_cast<size_t>(n)];
    return slot ? slot->c_str() : nullptr;
}

const char* con_str(int n) {
    const char* s = con_string(n);
    return s ? s : "";
}

// A text from a strings file is formatted only when each of its conversions
// takes the argument of the matching kind: flags, width and precision are
// allowed (at most three digits each, so a text cannot ask for a huge
// field), '*' and %n never. A text may use fewer arguments than are passed
// (the rest are ignored), never more.
bool con_format_ok(const char* fmt, const char* kinds) {
    if (!fmt || !kinds) return false;
    const size_t nkinds = std::strlen(kinds);
    size_t used = 0;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        int digits = 0;
        while (is_digit(static_cast<unsigned char>(*p))) ++p, ++digits;
        if (digits > 3) return false;
        if (*p == '.') {
            ++p;
            digits = 0;
            while (is_digit(static_cast<unsigned char>(*p))) ++p, ++digits;
            if (digits > 3) return false;
        }
        bool is_long = false;
        if (*p == 'l') {
            is_long = true;
            ++p;
        }
        if (used >= nkinds) return false;
        const char kind = kinds[used++];
        const char conv = *p;
        bool match = false;
        switch (kind) {
        case 's': match = !is_long && conv == 's'; break;
        case 'd': match = !is_long && (conv == 'd' || conv == 'i'); break;
        case 'l': match = is_long && (conv == 'd' || conv == 'i'); break;
        case 'c': match = !is_long && conv == 'c'; break;
        case 'x': match = !is_long && (conv == 'x' || conv == 'X' || conv == 'u' || conv == 'o'); break;
        default: match = false;
        }
        if (!match) return false;
    }
    return true;
}

std::string con_vformat(const char* fmt, const char* kinds, va_list ap) {
    if (!fmt) return {};
    if (!con_format_ok(fmt, kinds)) return fmt;
    va_list probe;
    va_copy(probe, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(nullptr, 0, fmt, probe);
    va_end(probe);
    if (n < 0) return fmt;
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
#pragma GCC diagnostic pop
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string con_format(int n, const char* kinds, ...) {
    va_list ap;
    va_start(ap, kinds);
    std::string out = con_vformat(con_str(n), kinds, ap);
    va_end(ap);
    return out;
}
