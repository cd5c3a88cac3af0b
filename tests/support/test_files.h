// Whole files as bytes, for tests: read (empty when it cannot be opened)
// and written as they stand; and the file content that holds every byte.
#pragma once
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// What the file holds once it has `size` bytes (what it holds when a
// minute passes first: the bound is only for a failing run on a loaded
// machine).
inline std::string file_when_size(const std::string& path, size_t size) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string got = read_file(path);
    while (got.size() < size && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        got = read_file(path);
    }
    return got;
}

// `count` pieces of `piece` bytes, each beginning with its number: a
// stream in which a lost, repeated or reordered piece shows.
inline std::string numbered_pieces(int count, size_t piece) {
    std::string all;
    for (int i = 0; i < count; ++i) {
        std::string p = std::to_string(i) + ":";
        p.resize(piece, static_cast<char>('a' + i % 26));
        all += p;
    }
    return all;
}
