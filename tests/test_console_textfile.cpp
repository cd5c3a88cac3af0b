// The text reader (what velsend sends of a text file): CR LF read as LF, a
// CR alone kept, the text ended at the first 1Ah. Read in blocks it gives
// exactly what it gives byte by byte, wherever a block ends.
#include <gtest/gtest.h>

#include <string>

#include "console/textfile.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

std::string by_bytes(const std::string& path) {
    TextReader r(path);
    std::string out;
    for (int c; (c = r.get()) != EOF;) out.push_back(static_cast<char>(c));
    return out;
}

std::string by_blocks(const std::string& path, size_t block) {
    TextReader r(path);
    std::string out;
    std::string buf(block, '\0');
    for (size_t n; (n = r.read(reinterpret_cast<unsigned char*>(&buf[0]), block)) > 0;) out.append(buf, 0, n);
    EXPECT_FALSE(r.error());
    return out;
}

TEST(TextReader, BlocksReadAsBytesDo) {
    std::string lines;
    while (lines.size() < 200000) lines += "a line of text without a CR\n";
    std::string dos, unix_lines;
    while (dos.size() < 70000) {
        dos += "dos line\r\n";
        unix_lines += "dos line\n";
    }
    struct Case {
        const char* what;
        std::string disk, want;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"plain lines", lines, lines},
        {"CR LF", "a\r\nb\r\n", "a\nb\n"},
        {"a CR alone stays", "a\rb\r\r\n", "a\rb\r\n"},
        {"a CR last", "ab\r", "ab\r"},
        {"1Ah ends the text", "a\r\nb\x1A" "after", "a\nb"},
        {"a CR before 1Ah", "a\r\x1A" "after", "a\r"},
        {"CR LF in every place of a block", dos, unix_lines},
    };
    const std::string dir = velterm_temp_dir("textfile");
    const std::string path = dir + "/t.txt";
    for (const Case& c : cases) {
        write_file(path, c.disk);
        const std::string want = by_bytes(path);
        EXPECT_EQ(want, c.want) << c.what;
        // Block sizes that put a block's end after a CR, on an LF and
        // anywhere else.
        for (size_t block : {1u, 2u, 3u, 7u, 10u, 4095u, 65536u, 300000u})
            EXPECT_EQ(by_blocks(path, block), want) << c.what << ", blocks of " << block;
    }
    remove_tree(dir);
}

}  // namespace
