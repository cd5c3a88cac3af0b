// Word splitting as a POSIX shell does it, without any expansion.
#include "lined.h"

// Scans the text once, gathering characters in word and adding it to words at each unquoted blank,
// tab or newline that ends one. Quoted and bare parts that touch join, so a'b c'd gives the single
// word "ab cd". An unclosed quote or a trailing backslash returns false, with the words finished
// before it left in the list.
bool split_words(const std::string& text, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool in_word = false;
    size_t i = 0, n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            // The flag decides, not the length: '' gives an empty word, a run of blanks none.
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= n) return false;
            if (text[i + 1] != '\n') word += text[i + 1];  // backslash-newline joins lines
            in_word = true;
            i += 2;
        } else if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            if (end == std::string::npos) return false;
            word.append(text, i + 1, end - i - 1);
            in_word = true;
            i = end + 1;
        } else if (c == '"') {
            in_word = true;
            ++i;
            for (;;) {
                if (i >= n) return false;
                char d = text[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                // Inside double quotes a backslash escapes only these.
                if (d == '\\' && i + 1 < n &&
                    (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' || text[i + 1] == '`' ||
                     text[i + 1] == '\n')) {
                    if (text[i + 1] != '\n') word += text[i + 1];
                    i += 2;
                } else {
                    // A backslash before any other character stays: "\x" gives both characters.
                    word += d;
                    ++i;
                }
            }
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    // Text that ends without a blank still has its last word pending.
    if (in_word) words.push_back(word);
    return true;
}
