// Line options: the key=value words of a line-table item.
#include <iconv.h>

#include <cstring>

#include "lined.h"
#include "prefix_key.h"

namespace {

// Turns key=value words into a LineOptions and answers a bad one with a message to show.
// option_check splits one word and tries it on a scratch LineOptions; options_resolve starts from
// the defaults and puts a list of split words through option_apply in order, so a later word wins
// over an earlier one with the same key. An empty string returned means success. The parsing
// helpers set their result on success alone, so a refused value leaves the options as they were.
bool parse_count(const std::string& v, uint64_t limit, uint64_t& out) {
    if (v.empty() || v.size() > 20 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    uint64_t n = 0;
    for (char c : v) {
        // Tests n * 10 + digit <= limit without computing it, so n can't overflow first. With a
        // limit of 604800, "604801" comes to its last digit with n = 60480, and (604800 - 1) / 10
        // = 60479 is less, so it is refused; "604800" passes. The limit must be at least 9, or the
        // subtraction wraps.
        if (n > (limit - static_cast<uint64_t>(c - '0')) / 10) return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    out = n;
    return true;
}

// Bytes with an optional K, M or G (powers of 1024); at most 1 TiB.
bool parse_size(const std::string& v, uint64_t& out) {
    if (v.empty()) return false;
    std::string digits = v;
    unsigned shift = 0;
    switch (v.back()) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    default: break;
    }
    // A lone "K" leaves no digits, which parse_count refuses.
    if (shift) digits.pop_back();
    constexpr uint64_t max = 1ull << 40;
    uint64_t n;
    // The bound is shifted down rather than n up, because a count near 2^40 shifted by 30 would
    // lose its top bits. For G the bound is 1024: "2G" gives 2147483648, "1025G" is refused.
    if (!parse_count(digits, max, n) || n > (max >> shift)) return false;
    out = n << shift;
    return true;
}

// Refuses a text that doesn't fit instead of cutting it: the terminator needs a byte, so a field
// of 32 takes 31 characters. A NUL inside is refused because readers of the field would stop
// there.
bool copy_text(const std::string& v, char* dst, size_t size) {
    if (v.size() >= size || v.find('\0') != std::string::npos) return false;
    std::memcpy(dst, v.c_str(), v.size() + 1);
    return true;
}

// A name iconv can convert both ways against UTF-8, of a set that keeps
// ASCII and the controls as they are (velterm's parser reads them).
bool charset_known(const std::string& name) {
    iconv_t a = iconv_open("UTF-8", name.c_str());
    if (a == reinterpret_cast<iconv_t>(-1)) return false;
    std::string ascii;
    // Starts at 1, so NUL is not tried. A set that reads these bytes in pairs, such as UTF-16, or
    // gives them other characters, such as EBCDIC, doesn't return them unchanged and fails the
    // comparison below.
    for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
    std::string back(ascii.size() * 4, '\0');
    char* in = ascii.data();
    size_t in_left = ascii.size();
    char* out = back.data();
    size_t out_left = back.size();
    const bool converted = iconv(a, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) && in_left == 0;
    iconv_close(a);
    back.resize(back.size() - out_left);
    if (!converted || back != ascii) return false;
    // The way back is just opened, not tried: this shows that iconv has a converter from UTF-8.
    iconv_t b = iconv_open(name.c_str(), "UTF-8");
    if (b == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(b);
    return true;
}

}  // namespace

const char* profile_name(uint32_t profile) { return profile == PROFILE_XTERM ? "xterm" : "classic"; }

// Splits at the first '=', so the value may hold more of them: "init=ATS0=1" gives the key init
// and the value ATS0=1. An empty value goes on to option_apply, which decides by key. The key and
// value are set even when option_apply then refuses them.
std::string option_check(const std::string& word, std::string& key, std::string& value) {
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return "expected key=value, got \"" + word + "\"";
    key = word.substr(0, eq);
    value = word.substr(eq + 1);
    LineOptions scratch;
    return option_apply(key, value, scratch);
}

// Applies one option to o and returns an empty string, or a message and an unchanged o. Each
// branch must therefore test the whole value before it stores anything. A new key also belongs in
// the list of known keys in the last branch.
std::string option_apply(const std::string& key, const std::string& v, LineOptions& o) {
    auto bad = [&](const char* want) { return "bad value in \"" + key + "=" + v + "\" (" + want + ")"; };
    if (key == "profile") {
        if (v == "classic") o.profile = PROFILE_CLASSIC;
        else if (v == "xterm") o.profile = PROFILE_XTERM;
        else return bad("classic or xterm");
    } else if (key == "charset") {
        // The cheap tests come before iconv is asked. The slash keeps out iconv's suffixes such as
        // //TRANSLIT, which change how a set is converted and are no part of its name.
        if (v.empty() || v.size() >= OPT_CHARSET_SIZE || v.find_first_of("/\\ \t") != std::string::npos ||
            !charset_known(v))
            return "unknown character set in \"" + key + "=" + v +
                   "\" (any name iconv knows of a set that keeps ASCII, e.g. UTF-8, CP437, ISO-8859-1)";
        copy_text(v, o.charset, sizeof o.charset);
    } else if (key == "spool") {
        uint64_t n;
        if (!parse_size(v, n)) return bad("bytes with K, M or G, at most 1024G");
        o.spool = n;
    } else if (key == "history") {
        uint64_t n;
        if (!parse_count(v, OPT_HISTORY_MAX, n)) return bad("rows, 0 to 1000000");
        o.history = static_cast<uint32_t>(n);
    } else if (key == "commands") {
        if (v == "ask") o.commands = COMMANDS_ASK;
        else if (v == "all") o.commands = COMMANDS_ALL;
        else if (v == "none") o.commands = COMMANDS_NONE;
        else return bad("ask, all or none");
    } else if (key == "newline") {
        if (v == "cr") o.newline = NEWLINE_CR;
        else if (v == "crlf") o.newline = NEWLINE_CRLF;
        else if (v == "lf") o.newline = NEWLINE_LF;
        else return bad("cr, crlf or lf");
    } else if (key == "lfcr") {
        if (v == "on") o.lfcr = 1;
        else if (v == "off") o.lfcr = 0;
        else return bad("on or off");
    } else if (key == "init") {
        // An empty value is accepted here and for dialcmd, and clears the text.
        if (!copy_text(v, o.init, sizeof o.init)) return bad("at most 79 characters");
    } else if (key == "dialcmd") {
        if (!copy_text(v, o.dialcmd, sizeof o.dialcmd)) return bad("at most 31 characters");
    } else if (key == "log") {
        // The file itself is kept beside the options (options_resolve).
        if (v.empty() || v.size() >= STATUS_LOG_SIZE - 64 || v.find('\0') != std::string::npos)
            return bad("a file name, at most 383 characters");
    } else if (key == "log-format") {
        if (v == "raw") o.log_format = LOG_FORMAT_RAW;
        else if (v == "text") o.log_format = LOG_FORMAT_TEXT;
        else return bad("raw or text");
    } else if (key == "log-time" || key == "echo") {
        uint32_t& field = key == "echo" ? o.echo : o.log_time;
        if (v == "on") field = 1;
        else if (v == "off") field = 0;
        else return bad("on or off");
    } else if (key == "prefix") {
        uint8_t b = 0;
        if (!prefix_key_parse(v, &b)) return bad("a control key: ^], C-a, Ctrl+B; not Esc");
        // o.keys holds the prefix key and the hotkeys bit in one word, so the old key is masked
        // out first; ORed over it, the new one would mix with its bits.
        o.keys = (o.keys & ~KEYS_PREFIX_MASK) | KEYS_PREFIX_SET | b;
    } else if (key == "hotkeys") {
        if (v == "on") o.keys &= ~KEYS_HOTKEYS_OFF;
        else if (v == "off") o.keys |= KEYS_HOTKEYS_OFF;
        else return bad("on or off");
    } else if (key == "silence") {
        uint64_t n;
        if (!parse_count(v, 86400 * 7, n)) return bad("seconds, 0 (never) to 604800");
        o.silence = static_cast<uint32_t>(n);
    } else if (key == "overwrite") {
        if (v == "ask") o.overwrite = OVERWRITE_ASK;
        else if (v == "never") o.overwrite = OVERWRITE_NEVER;
        else if (v == "always") o.overwrite = OVERWRITE_ALWAYS;
        else return bad("ask, never or always");
    } else if (key == "clipboard") {
        if (v == "on") o.clipboard = CLIPBOARD_ON;
        else if (v == "off") o.clipboard = CLIPBOARD_OFF;
        else return bad("on or off");
    } else if (key == "downloads") {
        // Read by velrecv on the PC; a control byte would reach its messages.
        bool plain = !v.empty();
        // The bytes are taken as unsigned, so those from 0x80 up, as in a UTF-8 name, pass; as
        // signed chars they would be negative and fail the test against 0x20.
        for (unsigned char c : v) plain = plain && c >= 0x20 && c != 0x7F;
        if (!plain || !copy_text(v, o.downloads, sizeof o.downloads)) return bad("a directory, at most 47 characters");
    } else if (key == "view") {
        if (v == "text") o.view = VIEW_TEXT;
        else if (v == "hex") o.view = VIEW_HEX;
        else return bad("text or hex");
    } else {
        return "unknown option \"" + key +
               "\" (known: profile, charset, spool, history, commands, newline, lfcr, init, dialcmd, log, "
               "log-format, log-time, silence, echo, view, overwrite, clipboard, downloads, prefix, hotkeys)";
    }
    return {};
}

std::string options_resolve(const std::vector<std::pair<std::string, std::string>>& words, LineOptions& o,
                            std::string* log) {
    // Anything o held is lost. When a word is refused, o keeps the words applied before it, so a
    // caller must not use it after an error.
    o = LineOptions{};
    if (log) log->clear();
    bool charset_given = false;
    for (auto& [k, v] : words) {
        std::string e = option_apply(k, v, o);
        if (!e.empty()) return e;
        // Remembered rather than acted on, since the profile may come after the charset.
        // "charset=CP437 profile=xterm" keeps CP437 in either order, while "profile=xterm" alone
        // gets UTF-8.
        charset_given = charset_given || k == "charset";
        // "off" empties the name, so it also undoes an earlier log= word.
        if (log && k == "log") *log = v == "off" ? "" : v;
    }
    // The charset follows the profile unless it was named.
    if (!charset_given) copy_text(o.profile == PROFILE_XTERM ? "UTF-8" : "CP437", o.charset, sizeof o.charset);
    return {};
}
