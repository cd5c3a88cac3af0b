// An xterm line's own screen as a person sees it: velterm in tmux against
// tmux's own pane of the screen's size showing the same host output. The
// same text (Greek, Cyrillic, CJK, emoji, combining marks), and the colours
// and renditions reach tmux as the host sent them (capture-pane -e).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tmux_fixture.h"
#include "velterm_fixture.h"

namespace {

struct Grid : VeltermTest {
    Grid() : VeltermTest("velterm-grid") {}

    // The host's output in a file; the line shows it, then waits.
    std::string host_file(const std::string& bytes) {
        const std::string path = tmp + "/host-output";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The rows of velterm's xterm line and of tmux's own pane of the line's
    // size, both showing `bytes` followed by a marker; the status row left out.
    void both(const std::string& bytes, int cols, int rows, const std::vector<std::string>& env, bool escapes,
              std::vector<std::string>& ours, std::vector<std::string>& theirs) {
        const std::string file = host_file(bytes + "\r\nshown-all");
        const std::string cmd = "cat " + file + "; exec sleep 60";
        ASSERT_NO_FATAL_FAILURE(start_driver("line grid profile=xterm pty /bin/sh -c '" + cmd + "'\n"));
        auto vs = VeltermSession::start({"grid"}, tmp, env, cols, rows);
        ASSERT_TRUE(vs);
        ASSERT_TRUE(vs->wait_for("shown-all"));
        auto bare = TmuxSession::start("stty -onlcr; " + cmd, cols, rows - 1, env);
        ASSERT_TRUE(bare);
        ASSERT_TRUE(bare->wait_for("shown-all"));
        ours = lines(vs->tmux->capture(escapes), rows - 1);
        theirs = lines(bare->capture(escapes), rows - 1);
    }
    static std::vector<std::string> lines(const std::string& text, int n) {
        std::vector<std::string> out;
        std::istringstream in(text);
        std::string line;
        while (static_cast<int>(out.size()) < n && std::getline(in, line)) out.push_back(line);
        out.resize(static_cast<size_t>(n));
        return out;
    }
};

const std::string SCRIPTS =
    "Greek: \xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5\r\n"
    "Cyrillic: \xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD1\x81\xD1\x82\xD0\xB2\xD1\x83\xD0\xB9, \xD0\xBC\xD0\xB8\xD1\x80\r\n"
    "CJK: \xE4\xB8\xAD\xE6\x96\x87 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4|\r\n"
    "emoji: \xF0\x9F\x98\x80\xF0\x9F\x8E\x89 ok|\r\n"
    "marks: e\xCC\x81 a\xCC\x88 n\xCC\x83 o\xCC\x82\xCC\x81|\r\n"
    "quotes: \xE2\x80\x9C\xE2\x80\xA6\xE2\x80\x9D caf\xC3\xA9 \xE2\x82\xAC\r\n"
    "box: \xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97";

TEST_F(Grid, Utf8TextAsTmuxShowsIt) {
    std::vector<std::string> ours, theirs;
    // A long row of wide characters wraps where tmux wraps it.
    std::string wide;
    for (int i = 0; i < 50; ++i) wide += "\xE5\xAD\x97";
    ASSERT_NO_FATAL_FAILURE(both(SCRIPTS + "\r\n" + wide, 80, 25, {}, false, ours, theirs));
    for (size_t r = 0; r < ours.size(); ++r) EXPECT_EQ(ours[r], theirs[r]) << "row " << r;
}

TEST_F(Grid, ColoursAndRenditionsReachTheTerminal) {
    const std::string text =
        "\x1b[38;2;10;200;30mrgb\x1b[0m \x1b[48;2;250;128;5mrgb-bg\x1b[0m \x1b[38;5;196midx\x1b[0m "
        "\x1b[48;5;21midx-bg\x1b[0m \x1b[101mbright-bg\x1b[0m \x1b[93mbright\x1b[0m\r\n"
        "\x1b[1;7mbold-reverse\x1b[0m \x1b[1mbold\x1b[0m \x1b[7mreverse\x1b[0m \x1b[3mitalic\x1b[0m "
        "\x1b[4munder\x1b[0m \x1b[9mstrike\x1b[0m \x1b[2mdim\x1b[0m\r\n"
        "\x1b[31;42mred on green\x1b[0m plain";
    std::vector<std::string> ours, theirs;
    ASSERT_NO_FATAL_FAILURE(both(text, 100, 30, {"COLORTERM=truecolor"}, true, ours, theirs));
    for (size_t r = 0; r < 3; ++r) EXPECT_EQ(ours[r], theirs[r]) << "row " << r;
    const std::string all = ours[0] + ours[1] + ours[2];
    for (const char* sgr : {"38;2;10;200;30", "48;2;250;128;5", "38;5;196", "48;5;21", "101", "93", "31", "42"})
        EXPECT_NE(all.find(sgr), std::string::npos) << sgr << " in " << all;
}

// Without RGB the terminal gets the nearest of its 256 colours, not of 16.
TEST_F(Grid, RgbAsTheNearestOf256WhereTheTerminalHasNoRgb) {
    std::vector<std::string> ours, theirs;
    ASSERT_NO_FATAL_FAILURE(both("\x1b[38;2;255;0;0mred\x1b[0m \x1b[38;2;95;135;175mblue\x1b[0m", 80, 25,
                                 {"COLORTERM="}, true, ours, theirs));
    EXPECT_NE(ours[0].find("38;5;196"), std::string::npos) << ours[0];
    EXPECT_NE(ours[0].find("38;5;67"), std::string::npos) << ours[0];
}

// Reverse video of the whole screen (DECSCNM) looks as xterm draws it.
// tmux keeps no such mode, so its own pane is given the same picture said
// cell by cell: colours swapped, each cell's reverse inverted, every blank
// reversed. Reset, the screen is the plain one tmux shows for the text.
TEST_F(Grid, ReverseVideoOfTheWholeScreen) {
    const std::string text = "plain \x1b[31mred\x1b[0m \x1b[7mrev\x1b[0m \x1b[41;34mboth\x1b[0m\r\nshown-all";
    // Rows that scroll off first, so the history view has something to show.
    std::string before;
    for (int i = 0; i < 30; ++i) before += "gone-" + std::to_string(i) + "\r\n";
    const std::string on = host_file(before + "\x1b[2J\x1b[H" + text + "\x1b[?5h");
    const std::string off = tmp + "/host-off";
    std::ofstream(off, std::ios::binary) << "\x1b[?5l\r\nback-plain";
    const std::string cmd = "stty -echo; cat " + on + "; read x; cat " + off + "; exec sleep 60";
    ASSERT_NO_FATAL_FAILURE(start_driver("line grid profile=xterm pty /bin/sh -c '" + cmd + "'\n"));
    auto vs = VeltermSession::start({"grid"}, tmp, {}, 80, 25);
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("shown-all"));

    std::string drawn;
    for (int r = 1; r <= 24; ++r) drawn += "\x1b[" + std::to_string(r) + ";1H\x1b[0;7m" + std::string(80, ' ');
    drawn += "\x1b[H\x1b[0;7mplain \x1b[0;41;7mred\x1b[0;7m \x1b[0mrev\x1b[0;7m \x1b[0;31;44;7mboth\x1b[0;7m "
             "\x1b[2;1Hshown-all\x1b[0m";
    const std::string file = tmp + "/drawn";
    std::ofstream(file, std::ios::binary) << drawn;
    auto bare = TmuxSession::start("cat " + file + "; echo; exec sleep 60", 80, 24);
    ASSERT_TRUE(bare);
    ASSERT_TRUE(bare->wait_for("shown-all"));
    // velterm draws the frame after the text: wait for the reversed blanks.
    std::vector<std::string> ours, theirs;
    const std::vector<std::string> want = lines(bare->capture(true), 24);
    for (int i = 0; i < 100 && ours != want; ++i) {
        if (i) usleep(50000);
        ours = lines(vs->tmux->capture(true), 24);
    }
    for (int r = 0; r < 24; ++r) EXPECT_EQ(ours[r], want[r]) << "row " << r;
    // The history view shows the screen as it is shown, reversed.
    vs->tmux->send_keys({"C-]"});
    vs->tmux->send_literal("[");
    ASSERT_TRUE(vs->wait_for("History"));
    // (capture-pane says a rendition where it changes: the first cell's.)
    ours = lines(vs->tmux->capture(true), 24);
    for (int i = 0; i < 100 && ours[0].rfind("\x1b[7mgone-", 0) != 0; ++i, usleep(50000))
        ours = lines(vs->tmux->capture(true), 24);
    EXPECT_EQ(ours[0].rfind("\x1b[7mgone-", 0), 0u) << ours[0];
    EXPECT_NE(ours[7].find("plain \x1b[41mred"), std::string::npos) << ours[7];
    vs->tmux->send_keys({"Escape"});
    ASSERT_TRUE(vs->tmux->wait_gone("History"));

    vs->tmux->send_keys({"Enter"});
    ASSERT_TRUE(vs->wait_for("back-plain"));
    // tmux's own pane with every cell written, as velterm's frames write them.
    std::string plain_text;
    for (int r = 1; r <= 24; ++r) plain_text += "\x1b[" + std::to_string(r) + ";1H" + std::string(80, ' ');
    plain_text += "\x1b[H" + text + "\r\nback-plain";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << plain_text;
    auto plain = TmuxSession::start("stty -onlcr; cat " + file + "; exec sleep 60", 80, 24);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->wait_for("back-plain"));
    theirs = lines(plain->capture(true), 24);
    ours = lines(vs->tmux->capture(true), 24);
    for (int r = 0; r < 24; ++r) EXPECT_EQ(ours[r], theirs[r]) << "row " << r;
}

// A program velterm starts (the transfer window here) on a terminal larger
// than the classic screen: the line's screen shows around and under its
// window while it runs, also after the terminal was resized (every cell
// drawn anew), and all of it is there again when it ends.
TEST_F(Grid, AStartedProgramsWindowOverTheWholeScreen) {
    const int cols = 120, rows = 40;
    const int top = (rows - 25) / 2, left = (cols - 80) / 2;
    auto text_row = [](int r) {
        std::string t = "row" + std::to_string(100 + r).substr(1) + ":";
        while (t.size() < 120) t += static_cast<char>('a' + (t.size() + r) % 26);
        return t;
    };
    std::string out;
    for (int r = 0; r < rows - 1; ++r) out += (r ? "\r\n" : "") + text_row(r);
    const std::string pc = tmp + "/received";
    ASSERT_EQ(mkdir(pc.c_str(), 0700), 0);
    out += "\x1b[vvelrecv -v -d " + pc + std::string(1, '\0');
    const std::string file = host_file(out);
    ASSERT_NO_FATAL_FAILURE(start_driver("line grid profile=xterm commands=all pty /bin/sh -c 'stty -echo; cat " +
                                         file + "; exec cat >/dev/null'\n"));
    auto vs = VeltermSession::start({"grid"}, tmp, {}, cols, rows);
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("File transfer", 20000));

    auto screen = [&] {
        std::vector<std::string> shown;
        for (int r = 0; r < rows - 1; ++r) shown.push_back(vs->cells(r));
        return shown;
    };
    // The window lies within the classic screen's rows 3..20: every row
    // shows the line's text left and right of the classic screen, the rows
    // above and below the window whole.
    auto around = [&](const std::vector<std::string>& shown, int r) {
        const std::string want = text_row(r), got = shown[r];
        if (r < top + 3 || r > top + 20) return got == want;
        return got.size() == want.size() && got.substr(0, left) == want.substr(0, left) &&
               got.substr(left + 80) == want.substr(left + 80);
    };
    auto check_during = [&](const char* when) {
        SCOPED_TRACE(when);
        std::vector<std::string> shown;
        for (int i = 0; i < 100; ++i) {
            if (i) usleep(50000);
            shown = screen();
            bool all = shown[top + 5].find("File transfer") != std::string::npos;
            for (int r = 0; r < rows - 1 && all; ++r) all = around(shown, r);
            if (all) break;
        }
        for (int r = 0; r < rows - 1; ++r) EXPECT_TRUE(around(shown, r)) << "row " << r << ": " << shown[r];
        EXPECT_NE(shown[top + 5].find("File transfer"), std::string::npos) << shown[top + 5];
    };
    check_during("as the window opens");
    vs->tmux->resize(cols + 6, rows + 4);
    vs->tmux->resize(cols, rows);
    check_during("after a resize");

    vs->tmux->send_keys({"C-c"});
    ASSERT_TRUE(vs->tmux->wait_gone("File transfer", 20000));
    // What the tool said stays over the line's screen until a key.
    ASSERT_TRUE(vs->wait_for("the transfer was cancelled"));
    EXPECT_TRUE(vs->wait_for("Press a key to go on"));
    vs->tmux->send_literal("x");
    ASSERT_TRUE(vs->tmux->wait_gone("Press a key to go on"));
    const std::vector<std::string> after = screen();
    for (int r = 0; r < rows - 1; ++r) EXPECT_EQ(after[r], text_row(r)) << "row " << r;
}

// A window of velterm's own shows over the line's screen and goes again.
TEST_F(Grid, StatisticsWindowOverTheScreen) {
    const std::string file = host_file(std::string(20 * 81, '#') + "\r\nshown-all");
    ASSERT_NO_FATAL_FAILURE(start_driver("line grid profile=xterm pty /bin/sh -c 'cat " + file + "; exec sleep 60'\n"));
    auto vs = VeltermSession::start({"grid"}, tmp, {}, 80, 25);
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("shown-all"));
    const std::string before = vs->tmux->capture();
    vs->tmux->send_keys({"C-]", "i"});   // velterm's command key, then the statistics
    ASSERT_TRUE(vs->tmux->wait_for("\xE2\x95\x94"));   // the box's corner
    EXPECT_NE(vs->row(10).find("#"), std::string::npos) << "the screen around the window";
    vs->tmux->send_keys({"Escape"});
    ASSERT_TRUE(vs->tmux->wait_gone("\xE2\x95\x94"));
    EXPECT_EQ(vs->tmux->capture(), before);
}

}  // namespace
