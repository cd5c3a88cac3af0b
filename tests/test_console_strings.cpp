// Strings files: the loader against small files, its three messages, and
// texts used as formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "console/strings.h"
#include "console/wrap.h"

namespace fs = std::filesystem;

namespace {

class ConsoleStrings : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "velor-strings-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& content) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

// Runs con_load_strings in a child (it ends the program on failure) with
// VELOR set as given (nullptr: unset); returns the exit status and what the
// child wrote to standard error, or "ok" on stdout when it came back.
struct ChildResult {
    int status;
    std::string err;
};
ChildResult load_in_child(const char* velor, const char* name, int probe_slot = 0) {
    int p[2];
    if (pipe(p) != 0) return {-1, "pipe"};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 2);
        close(p[0]);
        if (velor)
            setenv("VELOR", velor, 1);
        else
            unsetenv("VELOR");
        con_load_strings(name);
        // Report the probed slot so the parent sees what was loaded.
        std::string s = con_str(probe_slot);
        fprintf(stderr, "loaded %d:%s", con_strings.count, s.c_str());
        _exit(0);
    }
    close(p[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

}  // namespace

TEST_F(ConsoleStrings, FilesLoadByTheLineRules) {
    using Slots = std::map<int, std::string>;
    const std::string long_text(190, 'a');
    // A piece is 159 characters: the continuation of this line starts with
    // a number and so defines a slot of its own.
    const std::string split_line = "1 \"" + std::string(156, 'b') + "5 \"cont\"\n";
    struct Case {
        const char* name;
        std::string content;
        int count;
        Slots slots;
    } cases[] = {
        {"plain", "10\n1 \"hello\"\n9 \"nine\"\n", 10, {{1, "hello"}, {9, "nine"}}},
        // The white space after the count runs into the next line.
        {"count after white space, blank lines after it", "  \t6\n\n\n  2 \"two\"\n", 6, {{2, "two"}}},
        {"count and a text on one line", "6 3 \"x\"\n", 6, {{3, "x"}}},
        {"explicit plus sign", "+4\n3 \"x\"\n", 4, {{3, "x"}}},
        {"escaped quotes", "9\n7 \"say \\\"yes\\\"\"\n", 9, {{7, "say \"yes\""}}},
        {"escapes", "9\n1 \"a\\nb\\tc\\\\d\\qe\"\n", 9, {{1, "a\nbtc\\dqe"}}},
        {"no closing quote loses the last character", "9\n3 \"abc\n", 9, {{3, "ab"}}},
        {"last line without line end", "9\n3 \"abc\"", 9, {{3, "ab"}}},
        {"text after the closing quote", "9\n3 \"abc\" trailing words\"\n", 9, {{3, "abc"}}},
        {"empty text", "9\n3 \"\"\n", 9, {{3, ""}}},
        {"ignored lines",
         "9\n# comment\n 3 \"blank first\"\nx4 \"letter first\"\n0 \"zero\"\n5 no quote\n6 \"\n; 7 \"comment\"\n", 9, {}},
        {"repeated number: the last wins", "9\n2 \"first\"\n2 \"second\"\n", 9, {{2, "second"}}},
        {"numbers beyond the table", "3\n3 \"three\"\n2 \"two\"\n40000000000000000000 \"big\"\n", 3, {{2, "two"}}},
        {"lone backslash before the cut", "9\n2 \"ab\\\"\n", 9, {{2, "ab"}}},
        {"number ends at the first non-digit", "20\n12abc \"x\"\n", 20, {{12, "x"}}},
        {"CR LF line ends", "9\r\n1 \"a\"\r\n2 \"b\"\r\n", 9, {{1, "a"}, {2, "b"}}},
        {"1Ah ends the file", "9\n1 \"a\"\n\x1a" "2 \"b\"\n", 9, {{1, "a"}}},
        {"long line in pieces", "9\n1 \"" + long_text + "\"\n", 9, {{1, std::string(154, 'a')}}},
        {"piece that starts with a number", "9\n" + split_line, 9, {{1, std::string(154, 'b')}, {5, "cont"}}},
        // As in a C string the line stops at the zero; the cut then takes "ab".
        {"zero byte ends a line", std::string("9\n1 \"ab\0cd\"\n2 \"x\"\n", 18), 9, {{1, ""}, {2, "x"}}},
    };
    for (const auto& k : cases) {
        StringTable t;
        std::string err = con_load_strings_from(write("s.str", k.content), t);
        ASSERT_EQ(err, "") << k.name;
        EXPECT_EQ(t.count, k.count) << k.name;
        ASSERT_EQ(t.slots.size(), static_cast<size_t>(k.count)) << k.name;
        Slots got;
        for (size_t i = 0; i < t.slots.size(); ++i)
            if (t.slots[i]) got[static_cast<int>(i)] = *t.slots[i];
        EXPECT_EQ(got, k.slots) << k.name;
    }
}

TEST_F(ConsoleStrings, BadFilesGiveTheirMessages) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        const char* message;
    } cases[] = {
        {"missing", nullptr, "Cannot open strings file %s: No such file or directory\n"},
        {"word first", "abc\n1 \"fine\"\n", "Invalid strings file format for %s\n"},
        {"empty", "", "Invalid strings file format for %s\n"},
        {"zero count", "0\n1 \"x\"\n", "Invalid strings file format for %s\n"},
        {"negative count", "-3\n1 \"x\"\n", "Invalid strings file format for %s\n"},
        {"count past 16 bits", "40000\n1 \"x\"\n", "Invalid strings file format for %s\n"},
        {"sign alone", "-\n", "Invalid strings file format for %s\n"},
    };
    for (const auto& k : cases) {
        const std::string path = dir + "/bad.str";
        fs::remove(path);
        if (k.content) write("bad.str", k.content);
        StringTable t;
        t.count = 77;
        std::string want = k.message;
        want.replace(want.find("%s"), 2, path);
        EXPECT_EQ(con_load_strings_from(path, t), want) << k.name;
        EXPECT_EQ(t.count, 77) << k.name << ": a failed load leaves the table";
    }

    // A path too long for the loader's buffer is a file that cannot be opened.
    const std::string deep = dir + "/" + std::string(150, 'd');
    fs::create_directory(deep);
    std::ofstream(deep + "/velor.str") << "5\n1 \"x\"\n";
    StringTable t;
    EXPECT_EQ(con_load_strings_from(deep + "/velor.str", t), "Cannot open strings file " + deep + "/velor.str\n");
}

TEST_F(ConsoleStrings, LoadStringsEndsTheProgramWithTheMessageForTheFormedPath) {
    ChildResult r = load_in_child(dir.c_str(), "velor.str");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open strings file " + dir + "/velor.str: No such file or directory\n");

    write("velor.str", "x\n");
    r = load_in_child(dir.c_str(), "velor.str");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Invalid strings file format for " + dir + "/velor.str\n");

    // The directory's value is used as it stands: a trailing slash doubles.
    write("velor.str", "5\n4 \"four\"\n");
    r = load_in_child((dir + "/").c_str(), "velor.str", 4);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "loaded 5:four");
}

TEST_F(ConsoleStrings, ShippedFilesLoadFromTheSystemDirectory) {
    // Without VELOR the system directory is ../share/velor beside the
    // program, which the build tree lays out for its test programs too.
    for (const char* name : {"velor.str", "file.str"}) {
        ChildResult r = load_in_child(nullptr, name, 1);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("loaded ", 0), 0u) << name;
    }
}

TEST(ConsoleStringsShipped, EveryLineIsReadWhole) {
    // A line is read at most 159 characters at a time, its line end
    // included: a longer one would lose its end, and its text with it.
    for (const char* name : {"velor.str", "file.str", "line.str"}) {
        std::ifstream in(std::string(VELOR_SOURCE_DIR) + "/data/" + name);
        ASSERT_TRUE(in) << name;
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) EXPECT_LE(line.size(), 158u) << name << ":" << n;
    }
}

TEST(ConsoleStringsShipped, HelpFileFitsItsWindow) {
    std::ifstream in(std::string(VELOR_SOURCE_DIR) + "/data/velor.hlp");
    ASSERT_TRUE(in);
    // The window shows 16 lines: the file's first (the line menu and the
    // classic lines), or those from the xterm lines' heading on.
    std::string line;
    int n = 0, section = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line == "On an xterm line") section = 0;
        EXPECT_LE(line.size(), 61u) << "velor.hlp:" << n;
        EXPECT_LE(++section, 16) << "velor.hlp:" << n;
    }
}

TEST(ConsoleFormat, OnlyMatchingConversionsAreFormatted) {
    struct Case {
        const char* fmt;
        const char* kinds;
        bool ok;
    } cases[] = {
        {"%s: %d", "sd", true},       {"100%% of %s", "s", true},  {"%-12.5s|%04d|%+i", "sdd", true},
        {"%ld bytes", "l", true},     {"%li", "l", true},          {"%c%x%X%u", "cxxx", true},
        {"plain", "", true},          {"%s only", "sd", true},     // fewer arguments used than passed
        {"%n", "d", false},           {"%s%n", "sd", false},       {"%s %s", "s", false},  // too many
        {"%d", "s", false},           {"%s", "d", false},          {"%ld", "d", false},
        {"%d", "l", false},           {"%*d", "dd", false},        {"%.*s", "ds", false},
        {"%lld", "l", false},         {"%hd", "d", false},         {"%p", "s", false},
        {"%f", "d", false},           {"trailing %", "", false},   {"%1000d", "d", false},
        {"%.1000s", "s", false},      {"%999d", "d", true},        {"%1$s", "s", false},
    };
    for (const auto& k : cases) EXPECT_EQ(con_format_ok(k.fmt, k.kinds), k.ok) << k.fmt << " / " << k.kinds;
}

TEST(ConsoleFormat, FormatsTextsOfTheTableOrReturnsThemAsTheyStand) {
    con_strings = StringTable{};
    con_strings.count = 6;
    con_strings.slots.resize(6);
    con_strings.slots[1] = "line %s: %d bytes, %ld total";
    con_strings.slots[2] = "no %n here %d";
    con_strings.slots[3] = "%s";
    con_strings.slots[4] = "50%% at %3d";
    EXPECT_EQ(con_format(1, "sdl", "tty1", 42, 70000L), "line tty1: 42 bytes, 70000 total");
    EXPECT_EQ(con_format(2, "d", 5), "no %n here %d");
    EXPECT_EQ(con_format(3, "d", 7), "%s") << "a text asking for the wrong kind is shown as it is";
    EXPECT_EQ(con_format(4, "d", 7), "50% at   7");
    EXPECT_EQ(con_format(5, "d", 1), "") << "a slot without text";
    EXPECT_EQ(con_format(99, "d", 1), "");
    EXPECT_EQ(con_string(5), nullptr);
    EXPECT_EQ(con_string(-1), nullptr);
    EXPECT_EQ(con_string(6), nullptr);
    EXPECT_STREQ(con_str(6), "");
    EXPECT_STREQ(con_str(3), "%s");
}

TEST(ConsoleUnescape, StopsAtTheQuoteOrTheEnd) {
    struct Case {
        std::string src;
        size_t end;  // how much of src the copy may read
        std::string out;
    } cases[] = {
        {"abc\"def", 7, "abc"}, {"a\\\"b\"c", 6, "a\"b"}, {"abc", 2, "ab"},
        {"ab\\", 3, "ab"},      {"ab\\n", 3, "ab"},       {"\\n\\\\", 4, "\n\\"},
    };
    for (const auto& k : cases) {
        std::string dst(k.src.size() + 1, 'X');
        size_t n = con_unescape(dst.data(), k.src.data(), k.src.data() + k.end);
        EXPECT_EQ(std::string(dst.data(), n), k.out) << k.src;
        EXPECT_EQ(dst[n], '\0') << k.src;
    }
}

// A message broken into a box's rows: at blanks, a word longer than a row
// cut at its width, the text's own line ends kept, at most so many rows.
TEST(ConWrap, BreaksAtBlanksAndCutsOnlyWhatIsLongerThanARow) {
    using Rows = std::vector<std::string>;
    const struct {
        const char* text;
        size_t width, max_rows;
        Rows rows;
    } cases[] = {
        {"", 10, 3, {}},
        {"short", 10, 3, {"short"}},
        {"exactly 10", 10, 3, {"exactly 10"}},
        {"is a directory, not a file", 10, 5, {"is a", "directory,", "not a file"}},
        {"/a/long/path/velor.hlp: too large", 16, 5, {"/a/long/path/vel", "or.hlp: too", "large"}},
        {"one two three four", 8, 2, {"one two", "three"}},
        {"first\nsecond line", 8, 5, {"first", "second", "line"}},
        {"trailing ", 8, 5, {"trailing"}},
        {"a\n\nb", 8, 5, {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(con_wrap(c.text, c.width, c.max_rows), c.rows);
    }
}
