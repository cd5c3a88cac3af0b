// Host byte streams for the benchmarks, generated with fixed seeds: plain
// text with line feeds, coloured text, a full-screen program's redraws and a
// pager scrolling inside a region. Each is about `bytes` long and ends with
// a marker screen (a cleared screen showing END-OF-STREAM) so that an end-
// to-end run can tell when the last byte is on the screen.
#pragma once
#include <cstddef>
#include <random>
#include <string>

namespace bench {

inline std::string words(std::mt19937& rng, size_t n) {
    static const char* const pool[] = {"the", "line", "driver", "keeps", "every", "session", "alive", "while",
                                       "velterm", "shows", "one", "screen", "at", "a", "time", "host"};
    std::string s;
    while (s.size() < n) {
        if (!s.empty()) s += ' ';
        s += pool[rng() % 16];
    }
    s.resize(n);
    return s;
}

inline std::string plain_stream(size_t bytes) {
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < bytes) s += words(rng, 20 + rng() % 60) + "\r\n";
    return s;
}

inline std::string coloured_stream(size_t bytes) {
    std::mt19937 rng(2);
    std::string s;
    while (s.size() < bytes) {
        for (int k = 0; k < 6; k++) {
            s += "\x1b[" + std::to_string(rng() % 2) + ";" + std::to_string(30 + rng() % 8) + ";" +
                 std::to_string(40 + rng() % 8) + "m" + words(rng, 4 + rng() % 8) + "\x1b[0m ";
        }
        s += "\r\n";
    }
    return s;
}

inline std::string redraw_stream(size_t bytes) {
    std::mt19937 rng(3);
    std::string s;
    while (s.size() < bytes) {
        s += "\x1b[H\x1b[2J\x1b(0lqqqqqqqqqqqqqqqqqqqqqqqqqqqqk\x1b(B";
        for (int r = 2; r <= 23; r++) s += "\x1b[" + std::to_string(r) + ";1H" + words(rng, 40 + rng() % 39) + "\x1b[K";
        s += "\x1b[24;1H\x1b[7m" + words(rng, 79) + "\x1b[27m\x1b[" + std::to_string(1 + rng() % 24) + ";" +
             std::to_string(1 + rng() % 80) + "H";
    }
    return s;
}

inline std::string region_stream(size_t bytes) {
    std::mt19937 rng(4);
    std::string s = "\x1b[2;23r";
    while (s.size() < bytes) {
        s += "\x1b[23;1H\n" + words(rng, 70) + "\x1b[2;1H\x1bM" + words(rng, 70);
        s += "\x1b[10;1H\x1b[2L" + words(rng, 30) + "\x1b[15;1H\x1b[M";
    }
    return s + "\x1b[1;24r";
}

inline const char* const MARKER = "END-OF-STREAM";
inline std::string marker_screen() { return std::string("\x1b[0m\x1b[H\x1b[2J\x1b[12;30H") + MARKER + "\x1b[1;1H"; }

struct Stream {
    const char* name;
    std::string (*make)(size_t);
};
inline const Stream STREAMS[] = {
    {"plain", plain_stream},
    {"coloured", coloured_stream},
    {"redraw", redraw_stream},
    {"region", region_stream},
};

}  // namespace bench
