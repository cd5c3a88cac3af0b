// Names of the command key: ^X, C-x, Ctrl+X (the letter in either case).
#include "prefix_key.h"

#include <cctype>

// *byte is written only on success, so a caller's default survives a refused name.
bool prefix_key_parse(std::string_view name, uint8_t* byte) {
    std::string_view rest;
    auto starts = [&](std::string_view p) {
        // A bare prefix such as "^" fails here; p must be lower case, since only name is folded.
        if (name.size() <= p.size()) return false;
        for (size_t i = 0; i < p.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(name[i])) != p[i]) return false;
        rest = name.substr(p.size());
        return true;
    };
    if (!starts("^") && !starts("c-") && !starts("ctrl+") && !starts("ctrl-")) return false;
    if (rest.size() != 1) return false;
    const int c = std::toupper(static_cast<unsigned char>(rest[0]));
    // '@' to '_' map to 0x00 to 0x1F: ']' is 0x5D, giving 0x1D.
    if (c < '@' || c > '_' || c == '[') return false;   // ^[ is Esc
    *byte = static_cast<uint8_t>(c & 0x1F);
    return true;
}

// Undoes the parse's mask: 0x1D | 0x40 is ']'; letters come out upper case.
std::string prefix_key_name(uint8_t byte) {
    return std::string("Ctrl+") + static_cast<char>((byte & 0x1F) | 0x40);
}
