// Text-mode files (the disk's line end is LF): reading turns CR LF into LF and
// ends at the first 1Ah; writing writes bytes as they are.
#pragma once
#include <cstdio>
#include <string>

// A stream opened for reading in text mode. Owns its FILE*.
class TextReader {
public:
    TextReader() = default;
    explicit TextReader(const std::string& path);
    // A file the program does not control, opened by sysfile_open's rules
    // (console/sysfile.h): reading stops with an error past `limit` bytes.
    TextReader(const std::string& path, size_t limit, unsigned rules);
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;
    TextReader(TextReader&& o) noexcept;
    TextReader& operator=(TextReader&& o) noexcept;

    bool is_open() const { return f_ != nullptr; }
    // Next byte after translation, or EOF (end of file, first 1Ah, read error).
    int get();
    // Reads like fgets with a buffer of `size` bytes: at most size - 1 bytes,
    // stopping after a newline. False at end of file with nothing read.
    bool get_line(std::string& out, size_t size);
    // Up to `room` bytes after translation into `out`; fewer only at the end
    // (0 there), as get() would give them.
    size_t read(unsigned char* out, size_t room);
    bool error() const { return error_; }
    // Why the file could not be opened or read on (naming it); "" when it was.
    const std::string& why() const { return why_; }

private:
    FILE* f_ = nullptr;
    int pending_ = -2;  // a byte read ahead after a lone CR, -2 for none
    bool ended_ = false;
    bool error_ = false;
    size_t limit_ = static_cast<size_t>(-1);
    size_t taken_ = 0;
    std::string why_;
    std::string path_;
    int next_byte();
};
