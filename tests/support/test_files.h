// Whole files as bytes, for tests: read (empty when it cannot be opened)
// and written as they stand; and the file content that holds every byte.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every byte value from 00h to FFh, `times` over.
inline std::string every_byte(int times) {
    std::string s;
    for (int t = 0; t < times; ++t)
        for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
}
