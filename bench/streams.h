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

// A full-screen program of rows x cols (at least 2 x 42) redrawing its
// screen: cleared, a title bar, a row of text of 40 columns or more on each
// row, a status row in reverse video, the cursor left somewhere.
inline std::string redraw_stream_sized(size_t bytes, int rows, int cols) {
    std::mt19937 rng(3);
    std::string s;
    const std::string last = std::to_string(rows);
    while (s.size() < bytes) {
        s += "\x1b[H\x1b[2J\x1b(0lqqqqqqqqqqqqqqqqqqqqqqqqqqqqk\x1b(B";
        for (int r = 2; r < rows; r++)
            s += "\x1b[" + std::to_string(r) + ";1H" + words(rng, 40 + rng() % static_cast<unsigned>(cols - 41)) + "\x1b[K";
        s += "\x1b[" + last + ";1H\x1b[7m" + words(rng, static_cast<size_t>(cols - 1)) + "\x1b[27m\x1b[" +
             std::to_string(1 + rng() % static_cast<unsigned>(rows)) + ";" + std::to_string(1 + rng() % static_cast<unsigned>(cols)) + "H";
    }
    return s;
}

inline std::string redraw_stream(size_t bytes) { return redraw_stream_sized(bytes, 24, 80); }

inline std::string region_stream(size_t bytes) {
    std::mt19937 rng(4);
    std::string s = "\x1b[2;23r";
    while (s.size() < bytes) {
        s += "\x1b[23;1H\n" + words(rng, 70) + "\x1b[2;1H\x1bM" + words(rng, 70);
        s += "\x1b[10;1H\x1b[2L" + words(rng, 30) + "\x1b[15;1H\x1b[M";
    }
    return s + "\x1b[1;24r";
}

// A UTF-8 host's full-screen text: a box of light and double lines around
// accented words and typographic punctuation, redrawn row by row.
inline std::string utf8_stream(size_t bytes) {
    static const char* const pool[] = {"caf\xC3\xA9", "na\xC3\xAFve", "\xC3\xBC" "ber", "gro\xC3\x9F",
                                       "se\xC3\xB1or", "gar\xC3\xA7on", "d\xC3\xA9j\xC3\xA0", "\xE2\x80\x9Cquoted\xE2\x80\x9D",
                                       "\xE2\x80\x94", "\xE2\x80\xA6", "line", "the", "\xC3\x85ngstr\xC3\xB6m", "\xE2\x9C\x93",
                                       "\xE2\x80\xA2", "r\xC3\xA9sum\xC3\xA9"};
    std::mt19937 rng(5);
    std::string top = "\xE2\x94\x8C", bottom = "\xE2\x94\x94";
    for (int i = 0; i < 78; i++) {
        top += "\xE2\x94\x80";
        bottom += "\xE2\x95\x90";
    }
    top += "\xE2\x94\x90";
    bottom += "\xE2\x94\x98";
    std::string s;
    while (s.size() < bytes) {
        s += "\x1b[H" + top;
        for (int r = 2; r <= 23; r++) {
            s += "\x1b[" + std::to_string(r) + ";1H\xE2\x94\x82";
            int cols = 0;
            while (cols < 60) {
                const std::string w = pool[rng() % 16];
                s += w + " ";
                cols += 8;
            }
            s += "\x1b[" + std::to_string(r) + ";80H\xE2\x94\x82";
        }
        s += "\x1b[24;1H" + bottom;
    }
    return s;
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
