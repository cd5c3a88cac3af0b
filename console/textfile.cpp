#include "textfile.h"

#include <utility>

TextReader::TextReader(const std::string& path) : f_(fopen(path.c_str(), "rb")) {}
TextReader::~TextReader() {
    if (f_) fclose(f_);
}
TextReader::TextReader(TextReader&& o) noexcept
    : f_(std::exchange(o.f_, nullptr)), pending_(o.pending_), ended_(o.ended_), error_(o.error_) {}
TextReader& TextReader::operator=(TextReader&& o) noexcept {
    if (this != &o) {
        if (f_) fclose(f_);
        f_ = std::exchange(o.f_, nullptr);
        pending_ = o.pending_;
        ended_ = o.ended_;
        error_ = o.error_;
    }
    return *this;
}

int TextReader::get() {
    if (!f_ || ended_) return EOF;
    int c;
    if (pending_ != -2) {
        c = pending_;
        pending_ = -2;
    } else {
        c = fgetc(f_);
    }
    if (c == EOF) {
        if (ferror(f_)) error_ = true;
        ended_ = true;
        return EOF;
    }
    if (c == 0x1A) {
        ended_ = true;
        return EOF;
    }
    if (c == '\r') {
        int d = fgetc(f_);
        if (d == '\n') return '\n';
        pending_ = d;  // a CR that no LF follows stays
    }
    return c;
}

bool TextReader::get_line(std::string& out, size_t size) {
    out.clear();
    if (size < 2) return false;
    while (out.size() < size - 1) {
        int c = get();
        if (c == EOF) break;
        out.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !out.empty();
}
