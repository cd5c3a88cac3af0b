// The emulation in the real velterm, inside tmux, on pty lines of a real
// driver (TERM=velterm and the compiled description): keys arrive at the
// host as the dialect's sequences, and full-screen programs look right.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "velterm_fixture.h"

namespace {

// A host that shows each received byte visibly (cat -v on a raw terminal).
std::string key_echo_line(const std::string& first_output) {
    return "name Keys\nline keys pty /bin/sh -c \"stty raw -echo; printf '" + first_output +
           "ready\\r\\n'; exec cat -v\"\n";
}

TEST(EmulationInVelterm, KeysReachTheHostAsTheDialectsSequences) {
    struct Case {
        const char* host_first;   // what the host sends before it listens
        std::vector<std::string> keys;
        const char* shown;        // cat -v's picture of the bytes received
    } cases[] = {
        {"", {"F1", "Up", "Left", "F12", "Home", "DC", "PPage", "S-F12", "C-F12", "BTab", "Enter"},
         "^[[M^[[A^[[D^[[X^[[H^?^[[I^[[j^[[v^[[Z^M"},
        // Cursor-key mode turns the cursor keys (only) into ESC O forms.
        {"\\033[?1h", {"Up", "Down", "Right", "Home", "End"}, "^[OA^[OB^[OC^[[H^[[F"},
    };
    for (const auto& c : cases) {
        auto drv = TestDriver::start(key_echo_line(c.host_first));
        ASSERT_TRUE(drv);
        auto vs = VeltermSession::start({"keys"});
        ASSERT_TRUE(vs);
        ASSERT_TRUE(vs->wait_for("ready"));
        vs->tmux->send_keys(c.keys);
        EXPECT_TRUE(vs->wait_for(c.shown)) << "keys after \"" << c.host_first << "\"";
    }
}

std::string numbered_file(const std::string& dir, int lines) {
    std::string path = dir + "/text";
    std::ofstream out(path);
    for (int i = 1; i <= lines; i++) out << "text line " << i << "\n";
    return path;
}

// less scrolls with index and reverse index at the screen's edges and
// redraws with clear and erase; rows 0..23 must always show the right lines
// and the status row stays velterm's.
TEST(EmulationInVelterm, PagerScrollsBothWays) {
    std::string dir = test_temp_dir();
    std::string file = numbered_file(dir, 200);
    auto drv = TestDriver::start("name Pager\nline pager pty /usr/bin/less '" + file + "'\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"pager"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("text line 23"));
    const std::string status = vs->row(24);

    // Rows 0..22 from text line `first` on, and the status row as it was.
    auto expect_from = [&](int first, const char* what) {
        std::vector<std::string> want;
        for (int r = 0; r < 23; r++) want.push_back("text line " + std::to_string(first + r));
        EXPECT_TRUE(vs->wait_rows(0, want)) << what;
        EXPECT_EQ(vs->row(24), status) << what;
    };
    expect_from(1, "first page");

    vs->tmux->send_keys({"j", "j", "j"});   // forward one line each
    ASSERT_TRUE(vs->wait_row(0, "text line 4"));
    expect_from(4, "three lines on");

    vs->tmux->send_keys({"k", "k"});        // back one line each
    ASSERT_TRUE(vs->wait_row(0, "text line 2"));
    expect_from(2, "two lines back");

    vs->tmux->send_keys({"Space"});
    ASSERT_TRUE(vs->wait_row(0, "text line 25"));
    expect_from(25, "a page on");

    vs->tmux->send_keys({"G"});
    ASSERT_TRUE(vs->wait_row(22, "text line 200"));
    expect_from(178, "the end");
}

// vim deletes and inserts lines in the middle of the screen (line insert and
// delete, or a scrolling region) and rewrites single rows.
TEST(EmulationInVelterm, EditorInsertsAndDeletesLines) {
    std::string dir = test_temp_dir();
    std::string file = numbered_file(dir, 60);
    auto drv = TestDriver::start("name Edit\nline edit pty /usr/bin/vim -u NONE -i NONE -N -n '" + file + "'\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"edit"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("text line 23"));

    // Delete line 5, open a new line above line 10 (after the delete: the
    // old line 11) and type into it.
    vs->tmux->send_keys({"5", "G", "d", "d", "1", "0", "G", "O"});
    vs->tmux->send_literal("inserted here");
    vs->tmux->send_keys({"Escape"});
    ASSERT_TRUE(vs->wait_for("inserted here"));
    ASSERT_TRUE(vs->wait_for("text line 23"));

    std::vector<std::string> want;
    for (int i = 1; i <= 60; i++) {
        if (i == 5) continue;
        if (i == 11) want.push_back("inserted here");
        want.push_back("text line " + std::to_string(i));
    }
    want.resize(23);
    EXPECT_TRUE(vs->wait_rows(0, want));

    // Scroll forward half a screen and back: the text follows.
    vs->tmux->send_keys({"C-d"});
    ASSERT_TRUE(vs->wait_for("text line 34"));
    vs->tmux->send_keys({"C-u"});
    ASSERT_TRUE(vs->wait_row(0, "text line 1"));
    EXPECT_TRUE(vs->wait_rows(0, want)) << "after scrolling";
    vs->tmux->send_keys({":", "q", "!", "Enter"});
}

// A shell's line editor across the right margin: typing past column 78,
// rubbing out back over the wrap and typing again must show the line as it
// is, and the command gets exactly what was typed.
TEST(EmulationInVelterm, ShellLineEditingAcrossTheMargin) {
    auto drv = TestDriver::start(
        "name Shell\nline sh pty /usr/bin/env \"PS1=ready> \" /bin/bash --norc --noprofile -i\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"sh"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("ready>"));
    vs->tmux->send_literal("echo " + std::string(90, 'x'));
    ASSERT_TRUE(vs->wait_for(std::string(90 - 73, 'x')));
    int row = 0;
    while (row < 23 && vs->row(row).find("echo x") == std::string::npos) ++row;
    ASSERT_LT(row, 23);
    const std::string prompt = vs->row(row).substr(0, vs->row(row).find("echo"));
    // The description has no xenl, so the line editor keeps out of column 79.
    const size_t first_row_x = 79 - prompt.size() - 5;
    EXPECT_EQ(vs->row(row), prompt + "echo " + std::string(first_row_x, 'x'));
    EXPECT_EQ(vs->row(row + 1), std::string(90 - first_row_x, 'x'));

    // Back over the wrap, into the first row.
    std::vector<std::string> rub(90 - first_row_x + 5, "BSpace");
    vs->tmux->send_keys(rub);
    ASSERT_TRUE(vs->wait_row(row, prompt + "echo " + std::string(first_row_x - 5, 'x')));
    EXPECT_EQ(vs->row(row + 1), "");

    vs->tmux->send_literal("yz" + std::string(20, 'w'));
    ASSERT_TRUE(vs->wait_row(row + 1, std::string(17, 'w')));
    vs->tmux->send_keys({"Enter"});
    const std::string echoed = std::string(first_row_x - 5, 'x') + "yz" + std::string(20, 'w');
    ASSERT_TRUE(vs->wait_row(row + 2, echoed.substr(0, 80)));
    EXPECT_EQ(vs->row(row + 3), echoed.substr(80));
}

// What a person sees of line drawing and of a status message from the host.
TEST(EmulationInVelterm, LineDrawingAndStatusMessageAsSeen) {
    auto drv = TestDriver::start(
        "name Draw\nline draw pty /bin/sh -c \"printf '\\033(0lqqk\\r\\nx  x\\r\\nmqqj\\033(B done\\033[wfrom the "
        "host\\000'; exec cat\"\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"draw"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("done"));
    int row = 0;
    while (row < 21 && vs->row(row).rfind("\u250c", 0) != 0) ++row;
    EXPECT_EQ(vs->row(row), "\u250c\u2500\u2500\u2510");
    EXPECT_EQ(vs->row(row + 1), "\u2502  \u2502");
    EXPECT_EQ(vs->row(row + 2), "\u2514\u2500\u2500\u2518 done");
    ASSERT_TRUE(vs->wait_row(24, "from the host"));
}

// A sequence the host leaves open never locks the keyboard: the hot keys
// still act while its rest is awaited.
TEST(EmulationInVelterm, HostOutputNeverLocksTheKeyboard) {
    for (const char* open_sequence : {"\\033[w", "\\033[v", "\\033[32767@", "\\033]0;title"}) {
        auto drv = TestDriver::start(std::string("name Open\nline open pty /bin/sh -c \"printf 'ready\\r\\n") +
                                     open_sequence + "'; exec cat\"\n");
        ASSERT_TRUE(drv);
        auto vs = VeltermSession::start({"open"});
        ASSERT_TRUE(vs);
        ASSERT_TRUE(vs->wait_for("ready"));
        vs->tmux->send_keys({"M-i"});
        EXPECT_TRUE(vs->wait_for("Line statistics")) << open_sequence;
        vs->tmux->send_keys({"Enter"});
    }
}

}  // namespace
