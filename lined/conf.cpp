#include <sys/stat.h>
// The line table: "name", "flags" and "line" items, '#' comments.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../console/sysfile.h"
#include "lined.h"

namespace {


// A '#' starts a comment unless it is quoted or inside a word (as a shell
// reads it), so a pty command may still pass '#' in quotes.
std::string strip_comment(const std::string& s) {
    char quote = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"') ++i;
        } else if (c == '\\') {
            ++i;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
            return s.substr(0, i);
        }
    }
    return s;
}

// The first word of s and the rest after the blanks that follow it.
std::string first_word(const std::string& s, std::string& rest) {
    size_t e = s.find_first_of(" \t");
    if (e == std::string::npos) {
        rest.clear();
        return s;
    }
    rest = target_trim(s.substr(e));
    return s.substr(0, e);
}

// One option word at the start of s, read as a shell reads a word (so a
// value may be quoted: init="AT&F E1"); rest is what follows it.
bool take_option_word(const std::string& s, std::string& word, std::string& rest) {
    word.clear();
    size_t i = 0;
    char quote = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < s.size()) word += s[++i];
            else word += c;
        } else if (c == ' ' || c == '\t') {
            break;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\' && i + 1 < s.size()) {
            word += s[++i];
        } else {
            word += c;
        }
    }
    if (quote) return false;
    rest = target_trim(s.substr(i));
    return true;
}

// An option word is key=value with a key of lower-case letters; a kind
// never has an '='. A value (or the whole word) may be quoted.
bool is_option(const std::string& word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (size_t i = 0; i < eq; ++i)
        if ((word[i] < 'a' || word[i] > 'z') && (word[i] != '-' || i == 0)) return false;
    return true;
}

// Reads the option words at the start of text into words; rest is what follows.
std::string take_options(const std::string& text, std::vector<std::pair<std::string, std::string>>& words,
                         std::string& rest) {
    rest = text;
    while (!rest.empty()) {
        std::string word, after;
        if (!take_option_word(rest, word, after)) {
            std::string raw = rest.substr(0, rest.find_first_of(" \t"));
            if (raw.find('=') != std::string::npos) return "unterminated quote in \"" + rest + "\"";
            break;
        }
        if (!is_option(word)) break;
        std::string key, value;
        std::string bad = option_check(word, key, value);
        if (!bad.empty()) return bad;
        words.emplace_back(key, value);
        rest = after;
    }
    return {};
}

}  // namespace

std::string conf_parse(const std::string& text, const std::string& file, DriverConf& out) {
    out = DriverConf{};
    std::string raw;
    int lineno = 0;
    size_t at = 0;
    std::vector<std::pair<std::string, std::string>> defaults;
    // The words quoted come from the file: escaped, they cannot reach a
    // terminal as control sequences.
    auto fail = [&](const std::string& msg) { return safe_text(file + ":" + std::to_string(lineno) + ": " + msg); };
    // Line by line: the last one needs no line end.
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        raw.assign(text, at, end - at);
        at = end + 1;
        ++lineno;
        std::string item = target_trim(strip_comment(raw));
        if (item.empty()) continue;
        if (item.find('\0') != std::string::npos) return fail("a NUL byte in the line");
        std::string rest;
        std::string key = first_word(item, rest);
        if (key == "name") {
            if (rest.empty()) return fail("\"name\" needs a text");
            if (rest.size() > 79) return fail("driver name too long (at most 79 characters)");
            out.name = rest;
        } else if (key == "flags") {
            out.flags = 0;
            const std::string_view blanks = " \t\n\v\f\r";
            for (size_t w_at = rest.find_first_not_of(blanks); w_at != std::string::npos;
                 w_at = rest.find_first_not_of(blanks, w_at)) {
                const size_t w_end = std::min(rest.find_first_of(blanks, w_at), rest.size());
                const std::string w = rest.substr(w_at, w_end - w_at);
                w_at = w_end;
                if (w == "setup") out.flags |= DRV_LINE_SETUP;
                else if (w == "dial") out.flags |= DRV_DIAL;
                else return fail("unknown flag \"" + w + "\" (known: setup, dial)");
            }
        } else if (key == "line") {
            LineConf lc;
            std::string after_name, target;
            lc.name = first_word(rest, after_name);
            if (lc.name.empty()) return fail("\"line\" needs a name and a kind");
            if (lc.name.size() > 31) return fail("line name too long (at most 31 characters)");
            std::vector<std::pair<std::string, std::string>> words = defaults;
            std::string after_options;
            std::string bad_option = take_options(after_name, words, after_options);
            if (!bad_option.empty()) return fail("line \"" + lc.name + "\": " + bad_option);
            bad_option = options_resolve(words, lc.options, &lc.log);
            if (!bad_option.empty()) return fail("line \"" + lc.name + "\": " + bad_option);
            std::string kind = first_word(after_options, target);
            if (kind.empty()) return fail("line \"" + lc.name + "\" needs a kind (pty, tcp, telnet, serial, modem, dial)");
            if (!target_kind(kind, lc.kind))
                return fail("unknown line kind \"" + kind + "\" (known: pty, tcp, telnet, serial, modem, dial)");
            std::string bad = target_check(lc.kind, target);
            if (!bad.empty()) return fail(bad);
            lc.target = target;
            // The target ends the item, which ends where its trailing blanks
            // or comment begin.
            lc.source_line = lineno;
            lc.target_at = raw.find_first_not_of(" \t\r") + item.size() - target.size();
            if (out.lines.size() >= LINED_MAX_LINES)
                return fail("too many lines (at most " + std::to_string(LINED_MAX_LINES) + ")");
            out.lines.push_back(lc);
        } else if (key == "defaults") {
            std::string left;
            std::string bad = take_options(rest, defaults, left);
            if (!bad.empty()) return fail(bad);
            if (!left.empty()) return fail("expected key=value words after \"defaults\", got \"" + left + "\"");
        } else {
            return fail("unknown item \"" + key + "\" (expected name, flags, defaults or line)");
        }
    }
    if (out.lines.empty()) return safe_text(file) + ": no lines in the line table";
    return {};
}

// A line table of this size would hold thousands of times the lines a
// driver can have: it is no line table.
constexpr size_t CONF_FILE_LIMIT = 1 << 20;

std::string conf_load(const std::string& path, DriverConf& out) {
    std::string text, why;
    if (!sysfile_read(path, CONF_FILE_LIMIT, 0, text, &why)) {
        const std::string named = safe_text(path) + ": ";
        if (why.rfind(named, 0) == 0) why.erase(0, named.size());
        return named + "cannot read the line table: " + why;
    }
    std::string err = conf_parse(text, path, out);
    out.stamp = conf_stamp_of(path, text);
    return err;
}

ConfStamp conf_stamp_of(const std::string& path, const std::string& text) {
    ConfStamp s;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return s;
    s.known = true;
    s.size = text.size();
    s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // FNV-1a: a change of the text, not an attacker, is what it must see.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    s.hash = h;
    return s;
}
