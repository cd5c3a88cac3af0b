// Character sets as a person meets them: velterm in tmux (a UTF-8 terminal)
// on pty lines of a real driver. Accented letters typed reach the host in
// the line's set; the host's UTF-8 text and full-screen programs show in the
// same columns with the characters code page 437 has.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixture.h"
#include "test_files.h"
#include "velterm_fixture.h"

namespace {

// A host that shows each received byte visibly (cat -v on a raw terminal).
std::string key_echo_table(const std::string& options) {
    return "name Keys\nline keys " + options +
           "pty /bin/sh -c \"stty raw -echo; printf 'ready\\r\\n'; exec cat -v\"\n";
}

TEST(CharsetInVelterm, TypedLettersArriveInTheLinesSet) {
    const struct {
        const char* options;
        const char* shown;   // cat -v's picture of what arrived
    } cases[] = {
        // é ß € ü, each followed by a dot.
        {"charset=UTF-8 ", "M-CM-).M-CM-^_.M-bM-^BM-,.M-CM-<.!"},
        {"profile=xterm ", "M-CM-).M-CM-^_.M-bM-^BM-,.M-CM-<.!"},
        // Code page 437 has no euro: nothing is sent for it.
        {"", "M-^B.M-a..M-^A.!"},
        {"charset=ISO-8859-15 ", "M-i.M-_.M-$.M-|.!"},
    };
    for (const auto& c : cases) {
        auto drv = TestDriver::start(key_echo_table(c.options));
        ASSERT_TRUE(drv);
        auto vs = VeltermSession::start({"keys"});
        ASSERT_TRUE(vs);
        ASSERT_TRUE(vs->wait_for("ready"));
        vs->tmux->send_literal("\xC3\xA9.\xC3\x9F.\xE2\x82\xAC.\xC3\xBC.!");
        EXPECT_TRUE(vs->wait_for(c.shown)) << c.options;
    }
}

// Text of a UTF-8 host on an xterm line, and a row of it that fills the
// screen's width: the same columns as the host counts, the characters
// themselves (a wide one over two columns, a combining mark kept).
TEST(CharsetInVelterm, HostTextShowsInItsColumns) {
    const std::string dir = test_temp_dir();
    std::ofstream(dir + "/text") << "caf\xC3\xA9 \xE2\x94\x80\xE2\x95\x90 \xE2\x80\x9Cq\xE2\x80\x9D \xE6\xBC\xA2x e\xCC\x81!\n"
                                 << std::string(79, '-') << "\xC3\xA9\n" << "end\n";
    auto drv = TestDriver::start("name Text\nline text profile=xterm pty /bin/sh -c \"cat " + dir +
                                 "/text; exec sleep 30\"\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"text"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("end"));
    int r = 0;
    while (r < 24 && vs->row(r).rfind("caf", 0) != 0) ++r;
    EXPECT_EQ(vs->row(r), "caf\xC3\xA9 \xE2\x94\x80\xE2\x95\x90 \xE2\x80\x9Cq\xE2\x80\x9D \xE6\xBC\xA2x e\xCC\x81!");
    EXPECT_EQ(vs->row(r + 1), std::string(79, '-') + "\xC3\xA9");
    EXPECT_EQ(vs->row(r + 2), "end");
}

// A shell on a UTF-8 line (the xterm profile's default), as a new user
// meets it: file names and text in UTF-8 show as themselves.
TEST(CharsetInVelterm, ShellListsUtf8Names) {
    const std::string dir = test_temp_dir();
    std::ofstream(dir + "/caf\xC3\xA9.txt") << "x";
    std::ofstream(dir + "/\xC3\xBC" "ber.txt") << "x";
    auto drv = TestDriver::start("name Shell\nline shell profile=xterm pty /bin/sh\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"shell"});
    ASSERT_TRUE(vs);
    vs->tmux->send_literal("cd " + dir + " && ls && echo listed-$((40+2))\r");
    ASSERT_TRUE(vs->wait_for("listed-42"));
    bool seen = false;
    for (const std::string& row : vs->rows())
        if (row.find("caf\xC3\xA9.txt") != std::string::npos && row.find("\xC3\xBC" "ber.txt") != std::string::npos)
            seen = true;
    EXPECT_TRUE(seen) << vs->tmux->capture();
    // Typed at the shell, an accented name is found.
    vs->tmux->send_literal("cat caf\xC3\xA9.txt && echo found-$((40+2))\r");
    EXPECT_TRUE(vs->wait_for("xfound-42"));
}

// A cut of an xterm line is UTF-8 in the cut file and on the outer
// terminal's clipboard (tmux takes OSC 52 into a buffer), and a paste
// sends it in the line's set.
TEST(CharsetInVelterm, CutAndPasteAcrossSets) {
    auto drv = TestDriver::start("name Cut\nline cut profile=xterm pty /bin/sh -c \"printf 'caf\\303\\251 "
                                 "\\342\\224\\200 ok\\r\\n'; stty raw -echo; exec cat -v\"\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"cut"});
    ASSERT_TRUE(vs);
    TmuxSession& t = *vs->tmux;
    t.tmux({"set", "-s", "set-clipboard", "on"});
    ASSERT_TRUE(vs->wait_for("caf\xC3\xA9 \xE2\x94\x80 ok"));
    int row = 0;
    while (row < 24 && vs->row(row).rfind("caf", 0) != 0) ++row;
    ASSERT_LT(row, 24);
    constexpr int RIGHT_BUTTON = 2, MOTION = 32;
    t.send_mouse_sgr(RIGHT_BUTTON, row, 0, true);
    t.send_mouse_sgr(RIGHT_BUTTON + MOTION, row, 4, true);
    t.send_mouse_sgr(RIGHT_BUTTON + MOTION, row, 8, true);
    t.send_mouse_sgr(RIGHT_BUTTON, row, 8, false);
    const std::string cut_file = vs->tmp + "/velor.cut";
    std::string buffer, cut;
    for (int waited = 0; waited < 5000 && buffer != "caf\xC3\xA9 \xE2\x94\x80 ok"; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        buffer = t.tmux({"show-buffer"});
    }
    EXPECT_EQ(buffer, "caf\xC3\xA9 \xE2\x94\x80 ok");
    EXPECT_EQ(read_file(cut_file), "caf\xC3\xA9 \xE2\x94\x80 ok");
    // A click pastes: the host receives UTF-8.
    t.send_mouse_sgr(RIGHT_BUTTON, 12, 40, true);
    t.send_mouse_sgr(RIGHT_BUTTON, 12, 40, false);
    EXPECT_TRUE(vs->wait_for("cafM-CM-) M-bM-^TM-^@ ok"));
}

}  // namespace
