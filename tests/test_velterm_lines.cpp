// The whole velterm against a real line driver, inside tmux: connecting and
// hot-key numbers, switching lines with their screens, the statistics
// window, a lost line, the ways out and what the next run finds.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console/strings.h"
#include "driver/driver.h"
#include "driver_fixture.h"
#include "test_proc.h"
#include "term/velterm.h"
#include "velterm_fixture.h"

namespace {

struct Lines : VeltermTest {
    Lines() : VeltermTest("velterm-lines") {}

    LineEntry& entry(int i) { return *drv_line(*d, i); }
    void connect(int line, int hotkey) {
        ASSERT_EQ(drv_connect(*d, line).ax, 0);
        entry(line).hotkey = static_cast<uint16_t>(hotkey);
    }
    std::unique_ptr<VeltermSession> run(const std::vector<std::string>& args = {}) {
        auto s = VeltermSession::start(args, tmp);
        EXPECT_TRUE(s);
        return s;
    }
    // A host program: a shell script in the scratch area.
    std::string script(const std::string& name, const std::string& body) {
        std::string path = tmp + "/" + name + ".sh";
        FILE* f = fopen(path.c_str(), "w");
        if (f) {
            fputs(body.c_str(), f);
            fclose(f);
        }
        return "/bin/sh " + path;
    }
    bool file_exists(const std::string& name) { return access((tmp + "/" + name).c_str(), F_OK) == 0; }
    // Keys are handled in order: once the statistics window a later key
    // opens has come and gone, velterm has done what the keys before it
    // asked for and drawn what it had read by then.
    void settle(VeltermSession& s) {
        s.tmux->send_keys({"M-i"});
        ASSERT_TRUE(s.wait_for(con_str(33)));
        s.tmux->send_keys({"Space"});
        ASSERT_TRUE(s.tmux->wait_gone(con_str(33)));
    }
    static std::string status_text() { return std::string(con_str(20)).substr(0, 20); }
};

// A host that says who it is and then echoes what it gets.
std::string host(const std::string& greeting) { return "/bin/sh -c 'printf \"" + greeting + "\\\\r\\\\n\"; exec cat'"; }


#define START(...) ASSERT_NO_FATAL_FAILURE(start(__VA_ARGS__))

}  // namespace

TEST_F(Lines, ConnectGivesSmallestFreeHotkey) {
    START({{"a", host("A")}, {"b", host("B")}, {"c", host("ready-c")}, {"d", host("D")}, {"e", host("ready-e")}});
    connect(0, 1);
    connect(1, 2);
    connect(3, 4);
    {
        auto s = run({"c"});
        ASSERT_TRUE(s->wait_for("ready-c"));
        EXPECT_EQ(entry(2).state, LINE_CONNECTED);
        EXPECT_EQ(entry(2).hotkey, 3);
        // Leave with the lines kept.
        s->tmux->send_keys({"M-x"});
        EXPECT_EQ(s->wait_exit(), 2);
    }
    {
        auto s = run({"e"});
        ASSERT_TRUE(s->wait_for("ready-e"));
        EXPECT_EQ(entry(4).hotkey, 5);
        s->tmux->send_keys({"M-x"});
        EXPECT_EQ(s->wait_exit(), 2);
    }
    EXPECT_EQ(drv_info(*d)->current, 4);
}

TEST_F(Lines, AConnectedLineIsAttachedByName) {
    START({{"held", host("held-ready")}});
    connect(0, 1);
    // What the line showed before velterm came is on its screen: the
    // greeting, then the typed words echoed back.
    {
        auto s = run({"HELD"});
        ASSERT_TRUE(s->wait_for("held-ready"));
        s->tmux->send_literal("still here");
        s->tmux->send_keys({"Enter"});
        ASSERT_TRUE(s->wait_for("still here"));
        s->tmux->send_keys({"M-x"});
        EXPECT_EQ(s->wait_exit(), 2);
    }
    EXPECT_EQ(entry(0).state, LINE_CONNECTED);
    auto s = run({"held"});
    ASSERT_TRUE(s->wait_for("still here"));
    s->tmux->send_keys({"M-q"});
    EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Lines, TypedKeysReachTheHostAndStatusLineShows) {
    START({{"echo", host("echo-ready")}});
    auto s = run({"echo"});
    ASSERT_TRUE(s->wait_for("echo-ready"));
    EXPECT_EQ(s->cells(24).substr(0, 20), status_text());
    s->tmux->send_literal("typed words");
    s->tmux->send_keys({"Enter"});
    // cat echoes the line back; the pty echoes it as typed as well.
    ASSERT_TRUE(s->wait_for("typed words"));
    s->tmux->send_keys({"M-q"});
    EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Lines, LeftClicksGoToTheHostCaptureKeyWritesAPicture) {
    // The host shows the bytes it gets in hex, ten at a time.
    START({{"m", script("m", "stty raw -echo; printf 'mouse-ready\\r\\n'; exec od -An -tx1 -w10 -v\n")}});
    auto s = run({"m"});
    ASSERT_TRUE(s->wait_for("mouse-ready"));
    s->tmux->send_mouse_sgr(0, 3, 10, true);
    s->tmux->send_mouse_sgr(0, 3, 10, false);
    // ESC [ = col+32 row+32, then ESC [ : for the release.
    ASSERT_TRUE(s->wait_for("1b 5b 3d 2a 23 1b 5b 3a 2a 23"));

    // A button held down is no reason to stay awake.
    s->tmux->send_mouse_sgr(0, 5, 5, true);
    const long before = proc_cpu_ticks(s->pid());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LT(proc_cpu_ticks(s->pid()) - before, sysconf(_SC_CLK_TCK) / 2) << "velterm spins while the button is held";
    s->tmux->send_mouse_sgr(0, 5, 5, false);
    ASSERT_TRUE(s->wait_for("1b 5b 3d 25 25 1b 5b 3a 25 25"));

    auto pictures = [&] {
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator(tmp))
            if (e.path().filename().string().rfind("screen.", 0) == 0) ++n;
        return n;
    };
    EXPECT_EQ(pictures(), 0);
    s->tmux->send_keys({"M-p"});
    for (int i = 0; i < 100 && pictures() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pictures(), 1);
    s->tmux->send_keys({"M-x"});
    EXPECT_EQ(s->wait_exit(), 2);
}

TEST_F(Lines, SwitchKeepsEachScreenAndItsBytes) {
    // Line a floods short lines for ever, so velterm has always read some
    // beyond the line feed where it looks at the keys; none of them may
    // appear on another line's screen. Lines b and c leave
    // a screen with the cursor and a reverse attribute in a known place; c
    // hides the cursor, which b's screen brings back.
    START({{"a", script("a", "exec yes aaaaaaaaaaaaaaaaaaaa\n")},
           {"b", script("b", "printf '\\033[2J\\033[3;3Hhere-b\\033[12;40H\\033[7m'; exec cat\n")},
           {"c", script("c", "printf '\\033[2J\\033[20;1Hhere-c\\033[q'; exec cat\n")}});
    connect(0, 1);
    connect(1, 2);
    connect(2, 3);
    // b first, so that its screen is in its file when the flood is shown.
    drv_info(*d)->current = 1;
    auto s = run();
    ASSERT_TRUE(s->wait_for("here-b"));
    s->tmux->send_keys({"M-F1"});
    ASSERT_TRUE(s->wait_for("aaaaaaaa"));
    s->tmux->send_keys({"M-F2"});
    ASSERT_TRUE(s->wait_for("here-b"));
    ASSERT_NO_FATAL_FAILURE(settle(*s));
    const std::string screen = s->tmux->capture();
    EXPECT_EQ(screen.find("aaaa"), std::string::npos) << screen;
    EXPECT_TRUE(file_exists("scr60.0"));
    auto cursor = [&] {
        return s->tmux->tmux(
            {"display-message", "-p", "-t", s->tmux->target, "#{cursor_x},#{cursor_y} shown=#{cursor_flag}"});
    };
    // The host's rows: the status row's end shows the other lines' marks,
    // which change meanwhile.
    auto host_rows = [&] {
        std::string screen = s->tmux->capture(true);
        return screen.substr(0, screen.rfind("velor   Alt+M"));
    };
    std::string b_screen = host_rows();
    EXPECT_EQ(cursor(), "39,11 shown=1\n");

    s->tmux->send_keys({"M-F3"});
    ASSERT_TRUE(s->wait_for("here-c"));
    EXPECT_TRUE(file_exists("scr60.1"));
    std::string c_cursor;
    for (int i = 0; i < 40 && (c_cursor = cursor()).find("shown=0") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(c_cursor.find("shown=0"), std::string::npos) << c_cursor;
    s->tmux->send_keys({"M-F2"});
    ASSERT_TRUE(s->wait_for("here-b"));
    EXPECT_FALSE(file_exists("scr60.1"));
    EXPECT_EQ(host_rows(), b_screen);
    EXPECT_EQ(cursor(), "39,11 shown=1\n");
    // The attribute came back too: what the host echoes now is reversed.
    s->tmux->send_literal("Z");
    ASSERT_TRUE(s->wait_for("Z"));
    EXPECT_NE(s->tmux->capture(true).find("\033[47mZ"), std::string::npos) << s->tmux->capture(true);

    // Alt+F of the shown line does nothing: no screen file appears.
    s->tmux->send_keys({"M-F2"});
    ASSERT_NO_FATAL_FAILURE(settle(*s));
    EXPECT_FALSE(file_exists("scr60.1"));
    // Back to the flood, which goes on where it stopped.
    s->tmux->send_keys({"M-F1"});
    ASSERT_TRUE(s->wait_for("aaaaaaaa"));
    s->tmux->send_keys({"M-x"});
    EXPECT_EQ(s->wait_exit(), 2);
}

TEST_F(Lines, StatisticsWindowLeavesScreenUnchanged) {
    START({{"s", host("stats-ready")}});
    auto s = run({"s"});
    ASSERT_TRUE(s->wait_for("stats-ready"));
    std::string before = s->tmux->capture(true);
    s->tmux->send_keys({"M-i"});
    ASSERT_TRUE(s->wait_for(con_str(33)));
    std::vector<std::string> rows;
    for (auto& r : s->rows()) rows.push_back(utf8_to_cells(r));
    for (int k = 0; k < 5; ++k) {
        EXPECT_NE(rows[static_cast<size_t>(9 + k)].find(con_str(34 + k)), std::string::npos) << rows[9 + k];
    }
    // Bytes received: the greeting at least, right-aligned at column 64.
    std::string received = std::to_string(entry(0).counters[CTR_RECEIVED]);
    EXPECT_EQ(rows[9].substr(65 - received.size(), received.size()), received) << rows[9];
    s->tmux->send_keys({"Space"});
    ASSERT_TRUE(s->tmux->wait_gone(con_str(33)));
    EXPECT_EQ(s->tmux->capture(true), before);
    s->tmux->send_keys({"M-x"});
    EXPECT_EQ(s->wait_exit(), 2);
}

TEST_F(Lines, LostLineInDirectModeEnds) {
    START({{"brief", "/bin/sh -c 'printf \"short-lived\\\\r\\\\n\"; sleep 0.5'"}});
    auto s = run({"brief"});
    ASSERT_TRUE(s->wait_for("short-lived"));
    ASSERT_TRUE(s->wait_for(con_str(18)));
    s->tmux->send_keys({"Enter"});
    EXPECT_EQ(s->wait_exit(), 0);
    EXPECT_EQ(entry(0).hotkey, 0);
    EXPECT_EQ(drv_info(*d)->current, -1);
    EXPECT_FALSE(file_exists("scr60.0"));
}

TEST_F(Lines, RefusedConnectionShowsTheErrorBoxThenEnds) {
    // Port 1 on the loopback: nothing listens, the driver reports the refusal.
    driver = TestDriver::start("name Test lines\nline nowhere tcp 127.0.0.1:1\n", 0x60);
    ASSERT_TRUE(driver);
    d = drv_open(0x60);
    ASSERT_TRUE(d);
    auto s = run({"nowhere"});
    ASSERT_TRUE(s->wait_for(con_str(40)));
    std::string screen = s->tmux->capture();
    EXPECT_NE(screen.find(con_format(41, "s", "nowhere")), std::string::npos) << screen;
    EXPECT_NE(screen.find("Error code "), std::string::npos) << screen;
    // The box sits in rows 7 to 13, columns 18 to 61.
    for (int r : {7, 13}) {
        std::string row = s->cells(r);
        ASSERT_GE(row.size(), 62u) << row;
        EXPECT_EQ(row.find_first_not_of(' '), 18u) << row;
        EXPECT_EQ(row.size(), 62u) << row;
    }
    // A start that could not connect its line: exit code 1, nothing shown.
    s->tmux->send_keys({"Enter"});
    EXPECT_EQ(s->wait_exit(), 1);
    EXPECT_NE(entry(0).state, LINE_CONNECTED);
    EXPECT_EQ(entry(0).hotkey, 0);
    EXPECT_EQ(drv_info(*d)->current, -1);
}

TEST_F(Lines, MenuKeyInDirectModeShowsTheMenuAndComesBack) {
    START({{"x", "/bin/sh -c 'printf \"\\\\033[2J\\\\033[6;6Hx-screen\"; exec cat'"}});
    auto s = run({"x"});
    ASSERT_TRUE(s->wait_for("x-screen"));
    s->tmux->send_keys({"M-m"});
    ASSERT_TRUE(s->wait_for(con_str(6)));
    EXPECT_TRUE(file_exists("scr60.0"));
    EXPECT_EQ(s->tmux->capture().find("x-screen"), std::string::npos);
    // Alt+F1 picks the line by its hot key; its screen comes back.
    s->tmux->send_keys({"M-F1"});
    ASSERT_TRUE(s->wait_for("x-screen"));
    EXPECT_EQ(s->cells(5).find("x-screen"), 5u) << s->row(5);
    EXPECT_FALSE(file_exists("scr60.0"));
    s->tmux->send_keys({"M-h"});
    EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Lines, DisconnectKeyInDirectModeEnds) {
    START({{"h", host("hang-ready")}});
    auto s = run({"h"});
    ASSERT_TRUE(s->wait_for("hang-ready"));
    s->tmux->send_keys({"M-h"});
    EXPECT_EQ(s->wait_exit(), 0);
    EXPECT_NE(entry(0).state, LINE_CONNECTED);
    EXPECT_EQ(entry(0).hotkey, 0);
    EXPECT_EQ(drv_info(*d)->current, -1);
}

TEST_F(Lines, KeepLinesThenNextRunRestoresTheScreen) {
    START({{"k", "/bin/sh -c 'printf \"\\\\033[2J\\\\033[10;20Hkept-screen\"; exec cat'"}});
    {
        auto s = run({"k"});
        ASSERT_TRUE(s->wait_for("kept-screen"));
        s->tmux->send_keys({"M-x"});
        EXPECT_EQ(s->wait_exit(), 2);
    }
    EXPECT_TRUE(file_exists("scr60.0"));
    EXPECT_EQ(entry(0).state, LINE_CONNECTED);
    EXPECT_EQ(drv_info(*d)->current, 0);
    {
        // No arguments: straight back to the line, its screen from the file.
        auto s = run();
        ASSERT_TRUE(s->wait_for("kept-screen"));
        EXPECT_EQ(s->cells(9).find("kept-screen"), 19u) << s->row(9);
        EXPECT_FALSE(file_exists("scr60.0"));
        s->tmux->send_literal("more");
        ASSERT_TRUE(s->wait_for("kept-screenmore"));
        s->tmux->send_keys({"M-x"});
        EXPECT_EQ(s->wait_exit(), 2);
    }
}

TEST_F(Lines, QuitAllDisconnectsEverything) {
    START({{"p", host("p-ready")}, {"q", host("q-ready")}});
    connect(1, 1);
    {
        std::string path = tmp + "/scr60.1";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fclose(f);
    }
    auto s = run({"p"});
    ASSERT_TRUE(s->wait_for("p-ready"));
    EXPECT_EQ(entry(0).hotkey, 2);
    s->tmux->send_keys({"M-q"});
    EXPECT_EQ(s->wait_exit(), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(entry(i).hotkey, 0);
    }
    EXPECT_EQ(drv_info(*d)->current, -1);
    EXPECT_FALSE(file_exists("scr60.1"));
    // The driver may take a moment to report the lines free.
    for (int i = 0; i < 50 && (entry(0).state != LINE_FREE || entry(1).state != LINE_FREE); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entry(0).state, LINE_FREE);
    EXPECT_EQ(entry(1).state, LINE_FREE);
}

TEST_F(Lines, HangupWhileShownKeepsTheLine) {
    START({{"w", "/bin/sh -c 'printf \"\\\\033[2J\\\\033[4;4Hbefore-hangup\"; exec cat'"}});
    auto s = run({"w"});
    ASSERT_TRUE(s->wait_for("before-hangup"));
    int pid = s->pid();
    ASSERT_GT(pid, 0);
    for (int sig : {SIGHUP}) kill(pid, sig);
    EXPECT_EQ(s->wait_exit(), 2);
    EXPECT_TRUE(file_exists("scr60.0"));
    EXPECT_EQ(entry(0).state, LINE_CONNECTED);
    EXPECT_EQ(drv_info(*d)->current, 0);
    auto again = run();
    ASSERT_TRUE(again->wait_for("before-hangup"));
    kill(again->pid(), SIGTERM);
    EXPECT_EQ(again->wait_exit(), 2);
}

TEST_F(Lines, HangupInsideAnEscapeSequenceKeepsTheLine) {
    // The interpreter waits for the rest of the sequence in the host reader.
    START({{"e", "/bin/sh -c 'printf \"half-sent\\\\033[\"; exec cat'"}});
    auto s = run({"e"});
    ASSERT_TRUE(s->wait_for("half-sent"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(s->pid(), SIGHUP);
    EXPECT_EQ(s->wait_exit(), 2);
    EXPECT_TRUE(file_exists("scr60.0"));
    EXPECT_EQ(drv_info(*d)->current, 0);
}
