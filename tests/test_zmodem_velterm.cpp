// ZMODEM from any host, as a person meets it: velterm in tmux on a pty line
// running a shell, lrzsz's sz or rz typed at that shell, velterm running the
// other lrzsz tool on the line under the line's commands option.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <random>
#include <thread>

#include "driver_fixture.h"
#include "test_files.h"
#include "velterm_fixture.h"

namespace {

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

class ZmodemInVelterm : public ::testing::Test {
protected:
    void open(const std::string& commands, const std::string& options = "", int cols = 80) {
        host = test_temp_dir();
        pc = test_temp_dir();
        drv = TestDriver::start("name Zmodem\nline shell commands=" + commands + " " + options + " pty /bin/sh\n");
        ASSERT_TRUE(drv);
        vs = VeltermSession::start({"shell"}, "", {"VELOR_DOWNLOADS=" + pc}, cols);
        ASSERT_TRUE(vs);
        type("cd " + host + " && echo ready-$((40+2))");
        ASSERT_TRUE(vs->wait_for("ready-42", 10000));
    }
    void type(const std::string& line) { vs->tmux->send_literal(line + "\r"); }
    // Runs a command at the shell; its exit status as the shell saw it.
    int run(const std::string& command, int timeout_ms = 60000) {
        const std::string tag = "status" + std::to_string(++runs) + "=";
        type(command + "; echo " + tag + "$?");
        for (int waited = 0; waited < timeout_ms; waited += 50) {
            for (const std::string& row : vs->rows()) {
                size_t at = row.find(tag);
                if (at != std::string::npos && at + tag.size() < row.size() && isdigit(row[at + tag.size()]))
                    return std::stoi(row.substr(at + tag.size()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no status after " << command;
        return -1;
    }
    bool screen_has(const std::string& text) {
        for (const std::string& row : vs->rows())
            if (row.find(text) != std::string::npos) return true;
        return false;
    }

    std::string host, pc;
    std::unique_ptr<TestDriver> drv;
    std::unique_ptr<VeltermSession> vs;
    int runs = 0;
};

TEST_F(ZmodemInVelterm, HostSzArrivesInDownloadsAndKeepsWhatIsThere) {
    open("all");
    const std::string big = random_bytes(3 << 20, 7), notes = "new notes\n";
    write_file(host + "/big.bin", big);
    write_file(host + "/notes.txt", notes);
    write_file(pc + "/notes.txt", "old notes\n");

    EXPECT_EQ(run("sz big.bin notes.txt"), 0);
    EXPECT_EQ(read_file(pc + "/big.bin"), big);
    // The file already there stays; the new one takes a free name, and the
    // status row names where it went.
    EXPECT_EQ(read_file(pc + "/notes.txt"), "old notes\n");
    EXPECT_EQ(read_file(pc + "/notes.txt.0"), notes);
    EXPECT_TRUE(vs->wait_for(pc + "/big.bin"));
    // Nothing of the headers reached the screen, and the shell goes on.
    EXPECT_FALSE(screen_has("B00000000"));
    EXPECT_EQ(run("echo after"), 0);
}

TEST_F(ZmodemInVelterm, HostSzOverwritesOnlyWhenTheLineSaysSo) {
    open("all", "overwrite=always");
    write_file(host + "/notes.txt", "new notes\n");
    write_file(pc + "/notes.txt", "old notes\n");
    EXPECT_EQ(run("sz notes.txt"), 0);
    EXPECT_EQ(read_file(pc + "/notes.txt"), "new notes\n");
    EXPECT_FALSE(std::filesystem::exists(pc + "/notes.txt.0"));
}

// The status row names what the host sent, not a file that another
// program writes below the downloads directory meanwhile (a log; the
// driver's records when velterm was started where they are).
TEST_F(ZmodemInVelterm, OnlyTheFilesTheHostSentAreNamed) {
    open("all", "", 200);
    const std::string big = random_bytes(2 << 20, 9);
    write_file(host + "/big.bin", big);
    std::filesystem::create_directory(pc + "/logs");
    write_file(pc + "/logs/busy.log", "start\n");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            std::ofstream(pc + "/logs/busy.log", std::ios::app) << "more\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int status = run("sz big.bin");
    stop = true;
    writer.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(pc + "/big.bin"), big);
    ASSERT_TRUE(vs->wait_for("ZMODEM: received " + pc + "/big.bin"));
    EXPECT_FALSE(screen_has(pc + "/logs")) << vs->tmux->capture();
}

TEST_F(ZmodemInVelterm, HostRzGetsTheFilesTheUserNamesInUtf8) {
    open("all");
    const std::string one = random_bytes(1 << 20, 11), two = "second file\n";
    write_file(pc + "/one.bin", one);
    write_file(pc + "/two words.txt", two);
    const std::string utf8_named = "named in UTF-8\n";
    write_file(pc + "/na\u00EFve r\u00E9sum\u00E9.txt", utf8_named);
    type("mkdir got && cd got && rz; echo rz-ended-$?");
    ASSERT_TRUE(vs->wait_for("Files to send", 15000));
    // A name that is no file is said in the window and asked again.
    vs->tmux->send_literal(pc + "/missing");
    vs->tmux->send_keys({"Enter"});
    ASSERT_TRUE(vs->wait_for("Cannot send " + pc + "/missing"));
    vs->tmux->send_keys({"C-u"});
    for (int i = 0; i < 80; ++i) vs->tmux->send_keys({"BSpace"});
    // A name typed in UTF-8, a character too many taken back by one
    // Backspace.
    vs->tmux->send_literal(pc + "/one.bin \"" + pc + "/two words.txt\" \"" + pc + "/na\u00EFve r\u00E9sum\u00E9\u00FC");
    vs->tmux->send_keys({"BSpace"});
    vs->tmux->send_literal(".txt\"");
    vs->tmux->send_keys({"Enter"});
    ASSERT_TRUE(vs->wait_for("rz-ended-0", 60000));
    EXPECT_EQ(read_file(host + "/got/one.bin"), one);
    EXPECT_EQ(read_file(host + "/got/two words.txt"), two);
    EXPECT_EQ(read_file(host + "/got/na\u00EFve r\u00E9sum\u00E9.txt"), utf8_named);
    EXPECT_EQ(run("echo after"), 0);
}

// A refused start cancels the host's tool at once: it ends with a failure
// and the shell has its prompt back; nothing arrives.
TEST_F(ZmodemInVelterm, RefusedStartEndsTheHostTool) {
    struct Case {
        const char* commands;
        const char* answer;   // the key typed in the request box ("" none)
        const char* host;     // the host's command
    } cases[] = {
        {"none", "", "sz notes.txt"},
        {"none", "", "rz"},
        {"ask", "n", "sz notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.commands) + " " + c.host);
        vs.reset();
        drv.reset();
        open(c.commands);
        write_file(host + "/notes.txt", "notes\n");
        // The status goes to a file: the host tool's own cancel moves the
        // cursor back over the rows before.
        type(std::string(c.host) + "; echo $? > status");
        if (*c.answer) {
            ASSERT_TRUE(vs->wait_for("asks to run", 15000));
            vs->tmux->send_literal(c.answer);
        }
        std::string status;
        for (int waited = 0; waited < 30000 && status.empty(); waited += 50) {
            status = read_file(host + "/status");
            if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(status.empty()) << "the host's tool did not end";
        EXPECT_NE(status, "0\n");
        EXPECT_TRUE(vs->wait_for("refused"));
        EXPECT_FALSE(std::filesystem::exists(pc + "/notes.txt"));
        EXPECT_FALSE(screen_has("B0000"));
        EXPECT_EQ(run("echo after"), 0);
    }
}

// Esc in the window stops the transfer: the host's sz hears of it and ends,
// the window goes, and the shell's text shows again.
TEST_F(ZmodemInVelterm, EscCancelsAndTheHostToolEnds) {
    open("all");
    write_file(host + "/huge.bin", random_bytes(size_t(256) << 20, 5));
    type("sz huge.bin; echo sz-ended-$?");
    ASSERT_TRUE(vs->wait_for("Receiving into " + pc, 15000));
    vs->tmux->send_keys({"Escape"});
    ASSERT_TRUE(vs->wait_for("cancelled", 15000));
    // The shell's own text after the host's sz stopped is shown, not
    // dropped with the rest of the transfer.
    EXPECT_TRUE(vs->wait_for("sz-ended-1", 15000));
    EXPECT_EQ(run("echo after"), 0);
    EXPECT_FALSE(screen_has("Receiving into"));
}

// Keys typed while the lrzsz tool runs are the host's, after its tool has
// ended: a whole command typed meanwhile runs at the shell, in order, both
// ways.
TEST_F(ZmodemInVelterm, KeysTypedDuringATransferReachTheShellAfterIt) {
    open("all");
    const std::string big = random_bytes(size_t(48) << 20, 23);
    write_file(host + "/big.bin", big);
    write_file(pc + "/up.bin", big);
    // The host's sz: typed as soon as the window shows.
    type("sz big.bin; echo sz-ended-$?");
    ASSERT_TRUE(vs->wait_for("Receiving into " + pc, 15000));
    type("echo typed-during-$((6*7))");
    ASSERT_TRUE(vs->wait_for("typed-during-42", 60000));
    EXPECT_TRUE(screen_has("sz-ended-0"));
    EXPECT_EQ(read_file(pc + "/big.bin"), big);
    // The host's rz: typed right after the file's name.
    type("mkdir got && cd got && rz; echo rz-ended-$?");
    ASSERT_TRUE(vs->wait_for("Files to send", 15000));
    vs->tmux->send_literal(pc + "/up.bin");
    vs->tmux->send_keys({"Enter"});
    type("echo typed-after-$((7*8))");
    ASSERT_TRUE(vs->wait_for("typed-after-56", 60000));
    EXPECT_TRUE(screen_has("rz-ended-0"));
    EXPECT_EQ(read_file(host + "/got/up.bin"), big);
}

TEST_F(ZmodemInVelterm, BothWaysOnAnXtermLine) {
    open("all", "profile=xterm charset=UTF-8");
    const std::string one = random_bytes(1 << 20, 13), two = random_bytes(300000, 17);
    write_file(host + "/one.bin", one);
    write_file(pc + "/two.bin", two);
    EXPECT_EQ(run("sz one.bin"), 0);
    EXPECT_EQ(read_file(pc + "/one.bin"), one);
    type("rz; echo rz-ended-$?");
    ASSERT_TRUE(vs->wait_for("Files to send", 15000));
    vs->tmux->send_literal(pc + "/two.bin");
    vs->tmux->send_keys({"Enter"});
    ASSERT_TRUE(vs->wait_for("rz-ended-0", 60000));
    EXPECT_EQ(read_file(host + "/two.bin"), two);
    EXPECT_FALSE(screen_has("B0000"));
}

// A start on a line that is not shown waits, its bytes kept in the line's
// ring, until the user shows the line; then the file arrives.
TEST_F(ZmodemInVelterm, AHiddenLinesStartRunsWhenItIsShown) {
    host = test_temp_dir();
    pc = test_temp_dir();
    const std::string bytes = random_bytes(600000, 19);
    write_file(host + "/hidden.bin", bytes);
    drv = TestDriver::start("name Zmodem\nline shown pty /bin/sh -c 'echo shown-line; exec cat'\n"
                            "line sender commands=all pty /bin/sh -c 'cd " + host +
                                " && while [ ! -e go ]; do sleep 0.05; done; sz hidden.bin; echo $? > status; "
                                "echo sender-done; exec cat'\n",
                            0x60);
    ASSERT_TRUE(drv);
    std::unique_ptr<Driver> d = drv_open(0x60);
    ASSERT_TRUE(d);
    for (int line : {0, 1}) {
        ASSERT_EQ(drv_connect(*d, line).ax, 0);
        drv_line(*d, line)->hotkey = static_cast<uint16_t>(line + 1);
    }
    drv_info(*d)->current = 0;
    vs = VeltermSession::start({}, "", {"VELOR_DOWNLOADS=" + pc});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("shown-line"));
    write_file(host + "/go", "");
    // The hidden line's output is marked on the status row.
    ASSERT_TRUE(vs->wait_for("sender#", 15000));
    vs->tmux->send_keys({"M-F2"});
    ASSERT_TRUE(vs->wait_for("sender-done", 60000));
    EXPECT_EQ(read_file(host + "/status"), "0\n");
    EXPECT_EQ(read_file(pc + "/hidden.bin"), bytes);
    EXPECT_FALSE(screen_has("B0000"));
}

// Under commands=ask the request box names the local command and the
// directory; "y" lets the transfer run.
TEST_F(ZmodemInVelterm, AskedStartRunsWhenTheUserSaysYes) {
    open("ask");
    write_file(host + "/notes.txt", "asked notes\n");
    type("sz notes.txt; echo $? > status");
    ASSERT_TRUE(vs->wait_for("asks to run", 15000));
    EXPECT_TRUE(vs->wait_for("/usr/bin/rz --rename (ZMODEM: receive into " + pc + ")"));
    vs->tmux->send_literal("y");
    std::string status;
    for (int waited = 0; waited < 30000 && status.empty(); waited += 50) {
        status = read_file(host + "/status");
        if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, "0\n");
    EXPECT_EQ(read_file(pc + "/notes.txt"), "asked notes\n");
}

// A name from the host that would leave the directory is refused by rz;
// velterm says so in a box that stays until a key, and nothing is written.
TEST_F(ZmodemInVelterm, AHostNameOutsideTheDirectoryIsRefusedAndSaid) {
    open("all");
    write_file(host + "/notes.txt", "notes\n");
    type("sz -f " + host + "/notes.txt");
    ASSERT_TRUE(vs->wait_for("nothing received into " + pc, 30000));
    ASSERT_TRUE(vs->wait_for("Press a key to go on"));
    EXPECT_TRUE(std::filesystem::is_empty(pc));
    vs->tmux->send_literal(" ");
    for (int waited = 0; waited < 10000 && screen_has("Press a key to go on"); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(screen_has("Press a key to go on"));
    EXPECT_TRUE(std::filesystem::is_empty(pc));
}

}  // namespace
