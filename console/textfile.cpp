#include "textfile.h"

#include <cstring>
#include <unistd.h>
#include <utility>

#include "sysfile.h"

TextReader::TextReader(const std::string& path) : f_(fopen(path.c_str(), "rb")) {}
TextReader::TextReader(const std::string& path, size_t limit, unsigned rules) : limit_(limit), path_(path) {
    int fd = sysfile_open(path, limit, rules, &why_);
    if (fd < 0) return;
    f_ = fdopen(fd, "rb");
    if (!f_) {
        close(fd);
        why_ = safe_text(path) + ": cannot be read";
    }
}
TextReader::~TextReader() {
    if (f_) fclose(f_);
}
// The source is left with a null stream, so its destructor does not close the one moved here.
TextReader::TextReader(TextReader&& o) noexcept
    : f_(std::exchange(o.f_, nullptr)), pending_(o.pending_), ended_(o.ended_), error_(o.error_),
      limit_(o.limit_), taken_(o.taken_), why_(std::move(o.why_)), path_(std::move(o.path_)) {}
TextReader& TextReader::operator=(TextReader&& o) noexcept {
    if (this != &o) {
        if (f_) fclose(f_);
        f_ = std::exchange(o.f_, nullptr);
        pending_ = o.pending_;
        ended_ = o.ended_;
        error_ = o.error_;
        limit_ = o.limit_;
        taken_ = o.taken_;
        why_ = std::move(o.why_);
        path_ = std::move(o.path_);
    }
    return *this;
}

// A file that grows past its limit while it is read is cut there, as an error.
int TextReader::next_byte() {
    int c = getc_unlocked(f_);
    if (c == EOF) return c;
    // Tested after the read, so a file of exactly limit_ bytes ends normally: with a limit of 3,
    // only a fourth byte is an error.
    if (taken_ >= limit_) {
        error_ = true;
        why_ = safe_text(path_) + ": grew too large while it was read";
        return EOF;
    }
    ++taken_;
    return c;
}

int TextReader::get() {
    if (!f_ || ended_) return EOF;
    int c;
    if (pending_ != -2) {
        c = pending_;
        pending_ = -2;
    } else {
        c = next_byte();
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
        int d = next_byte();
        if (d == '\n') return '\n';
        // May hold EOF (-1), which is why -2 means none. CR CR LF gives CR first, then the kept CR
        // meets the LF and gives LF.
        pending_ = d;  // a CR that no LF follows stays
    }
    return c;
}

size_t TextReader::read(unsigned char* out, size_t room) {
    size_t n = 0;
    while (n < room && f_ && !ended_) {
        // A byte read ahead, or a file read against a limit: one at a time.
        if (pending_ != -2 || limit_ != static_cast<size_t>(-1)) {
            const int c = get();
            if (c == EOF) break;
            out[n++] = static_cast<unsigned char>(c);
            continue;
        }
        // In blocks, translated in place: most text holds no CR and no 1Ah,
        // and then there is nothing to translate.
        unsigned char* p = out + n;
        const size_t got = fread(p, 1, room - n, f_);
        if (got == 0) {
            if (ferror(f_)) error_ = true;
            ended_ = true;
            break;
        }
        taken_ += got;
        const void* cr = memchr(p, '\r', got);
        const void* eof = memchr(p, 0x1A, got);
        if (!cr && !eof) {
            n += got;
            continue;
        }
        size_t w = 0;
        for (size_t i = 0; i < got; ++i) {
            const unsigned char c = p[i];
            if (c == 0x1A) {
                ended_ = true;
                break;
            }
            if (c != '\r') {
                p[w++] = c;
            } else if (i + 1 < got) {
                // CR LF is a line end; a CR that no LF follows stays.
                if (p[i + 1] == '\n') ++i;
                p[w++] = p[i];
            } else {
                const int d = next_byte();
                p[w++] = d == '\n' ? '\n' : '\r';
                if (d != '\n') pending_ = d;
            }
        }
        n += w;
    }
    return n;
}

bool TextReader::get_line(std::string& out, size_t size) {
    out.clear();
    // Also keeps size - 1 below from wrapping when size is 0.
    if (size < 2) return false;
    while (out.size() < size - 1) {
        int c = get();
        if (c == EOF) break;
        out.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !out.empty();
}
