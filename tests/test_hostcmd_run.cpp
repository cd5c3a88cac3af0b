// Host-requested local commands: the command read from the line (ESC [ v,
// the text, a NUL) by the emulation as the line loop feeds it, its start
// (directly, then through the interpreter), the seven-byte reply, the handoff
// file and the cursor rules. The line is the host I/O script stand-in; the
// started programs are real.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/strings.h"
#include "console_fixture.h"
#include "term/velterm.h"
#include "transfer/link.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

class HostCommand : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velor-hostcmd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("TMP", dir.c_str(), 1);
        unsetenv("COMSPEC");
        setenv("SHELL", "/bin/sh", 1);
        console_headless_reset(false, 0x07, 0x1E);
        host_io_use_script(&script);
        emu = emu_line_new(EmuProfile::classic);
        term_emu_use(&emu);
        term_emu_hooks_install();
    }
    void TearDown() override {
        term_emu_use(nullptr);
        host_io_use_script(nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // A shell script in the test directory.
    std::string script_file(const std::string& name, const std::string& body) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0700);
        return path;
    }
    // The request as the host sends it; what the line gives then ends, as
    // when it fails (a command without its NUL is abandoned).
    Bytes run(const std::string& command_and_nul) {
        script.output.clear();
        const std::string bytes = "\x1b[v" + command_and_nul;
        emu_feed(emu, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        emu_abandon(emu);
        return Bytes(script.output.begin(), script.output.end());
    }

    std::string dir;
    HostScript script;
    EmuLine emu;
};

TEST_F(HostCommand, ExitCodesComeBackInTheReply) {
    for (int code : {0, 1, 3, 0xFD, 0xFE, 0xFF}) {
        std::string prog = script_file("exit" + std::to_string(code), "exit " + std::to_string(code));
        EXPECT_EQ(run(prog + std::string(1, '\0')), link_reply_frame(code, 0)) << code;
    }
}

TEST_F(HostCommand, WordsSplitOnBlanksWithoutQuoting) {
    std::string out = dir + "/args";
    std::string prog = script_file("args", "printf '%s|' \"$#\" \"$@\" > " + out);
    EXPECT_EQ(run(prog + " \t a\v\f\r\n\"b  c\"   " + std::string(1, '\0')), link_reply_frame(0, 0));
    EXPECT_EQ(read_file(out), "3|a|\"b|c\"|");
}

TEST_F(HostCommand, RetryRunsTheWordsThroughTheInterpreter) {
    // "exit" is no program: the interpreter runs it as a built-in.
    EXPECT_EQ(run(std::string("exit   7") + '\0'), link_reply_frame(7, 0));
    // A missing program still starts the interpreter, which reports 127.
    EXPECT_EQ(run(std::string("no-such-program-here") + '\0'), link_reply_frame(127, 0));
    // The retry is the POSIX shell's, whatever COMSPEC and SHELL name.
    std::string marker = dir + "/interpreter-ran";
    setenv("COMSPEC", script_file("comspec", "touch " + marker + "; exit 9").c_str(), 1);
    setenv("SHELL", script_file("shell", "touch " + marker + "; exit 9").c_str(), 1);
    EXPECT_EQ(run(std::string("exit 6") + '\0'), link_reply_frame(6, 0));
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(HostCommand, ACommandThatRanIsNeverStartedAgain) {
    // With SIGCHLD ignored, as a parent may leave it, the child is reaped
    // unseen; the command must still run once and its status come back.
    std::string log = dir + "/runs";
    std::string prog = script_file("once", "echo ran >> " + log + "; exit 5");
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGCHLD, &ignore, &old);
    Bytes reply = run(prog + '\0');
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(reply, link_reply_frame(5, 0));
    EXPECT_EQ(read_file(log), "ran\n");
}

TEST_F(HostCommand, EmptyCommandStartsTheInterpreterAlone) {
    std::string out = dir + "/interp-args";
    setenv("SHELL", script_file("interp", "echo \"$#\" > " + out + "; exit 4").c_str(), 1);
    for (std::string blank : {std::string(), std::string("  \t ")}) {
        EXPECT_EQ(run(blank + '\0'), link_reply_frame(4, 0));
        EXPECT_EQ(read_file(out), "0\n");
    }
}

TEST_F(HostCommand, OversizedCommandsAreRefusedNotCut) {
    std::string prog = script_file("ok", "exit 0");
    // 130 characters: read to its NUL, nothing runs, what follows is the
    // host's text again.
    std::string long_cmd = prog + " " + std::string(129 - prog.size(), 'x');
    ASSERT_EQ(long_cmd.size(), 130u);
    con_set_cursor(3, 0);
    EXPECT_EQ(run(long_cmd + '\0' + "after"), link_reply_frame(-1, E2BIG));
    std::string row;
    for (int c = 0; c < 5; ++c) row.push_back(static_cast<char>(con_cell(3, c)[0]));
    EXPECT_EQ(row, "after");
    // 129 characters still run.
    EXPECT_EQ(run(long_cmd.substr(0, 129) + '\0'), link_reply_frame(0, 0));

    std::string words = prog;
    for (int i = 0; i < 16; ++i) words += " a";
    EXPECT_EQ(run(words + '\0'), link_reply_frame(0, 0));            // 17 words
    EXPECT_EQ(run(words + " a" + '\0'), link_reply_frame(-1, E2BIG));  // 18 words
}

TEST_F(HostCommand, HandoffFileLivesWhileTheCommandRuns) {
    // The driver's number is 0 without a driver; the attribute is velterm's.
    std::string copy = dir + "/copy";
    EXPECT_EQ(run("/bin/cp " + dir + "/velor.inf " + copy + '\0'), link_reply_frame(0, 0));
    std::string inf = read_file(copy);
    ASSERT_EQ(inf.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(inf[2]), con_screen.base_attr & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(inf[3]), con_screen.base_attr >> 8);
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_NE(access((dir + "/velor.inf").c_str(), F_OK), 0);
}

TEST_F(HostCommand, HandoffFileRefusesSymlinksAndLongPaths) {
    // A planted link is not followed: the command runs, the target stays.
    std::string target = dir + "/target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), (dir + "/velor.inf").c_str()), 0);
    EXPECT_EQ(run(script_file("ok", "exit 0") + '\0'), link_reply_frame(0, 0));
    EXPECT_EQ(read_file(target), "keep");

    std::string deep = dir + "/" + std::string(80, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    setenv("TMP", deep.c_str(), 1);
    EXPECT_EQ(run("/bin/sh -c exit" + std::string(1, '\0')), link_reply_frame(0, 0));
    EXPECT_NE(access((deep + "/velor.inf").c_str(), F_OK), 0);
}

TEST_F(HostCommand, FailedLineWhileReadingRunsNothing) {
    std::string marker = dir + "/ran";
    Bytes reply = run("/usr/bin/touch " + marker);  // no NUL: the line fails
    EXPECT_TRUE(reply.empty());
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/velor.inf").c_str(), F_OK), 0);
    EXPECT_EQ(con_screen.cursor_shape, 0);
}

TEST_F(HostCommand, CursorLeftOnTheBottomRowScrollsTheHostRows) {
    con_cell(0, 0)[0] = 'R';
    con_cell(1, 0)[0] = 'M';
    con_cell(24, 0)[0] = 'S';
    con_set_cursor_shape(2);
    // What a program may leave behind: the hardware cursor on row 24 (the
    // cursor shape set for the command puts it where output goes).
    con_screen.cursor_row = 24;
    con_screen.cursor_col = 5;
    // The row that leaves the top goes where every scrolled-off row goes.
    static std::string off;
    off.clear();
    emu_hooks.scrolled_off = [](EmuLine&, const uint8_t* cells, int rows) {
        for (int i = 0; i < rows * 160; i += 2) off.push_back(static_cast<char>(cells[i]));
    };
    EXPECT_EQ(run(script_file("ok", "exit 0") + '\0'), link_reply_frame(0, 0));
    term_emu_hooks_install();
    EXPECT_EQ(off.substr(0, 1), "R");
    EXPECT_EQ(off.size(), 80u);
    EXPECT_EQ(con_cell(0, 0)[0], 'M');
    EXPECT_EQ(con_cell(24, 0)[0], 'S');
    EXPECT_EQ(con_screen.cursor_row, 23);
    EXPECT_EQ(con_screen.cursor_col, 5);
    EXPECT_EQ(con_screen.cursor_shape, 2);
}

}  // namespace

// The line's commands option: what runs, what is asked, what is refused.
class HostCommandPolicy : public HostCommand {
protected:
    void SetUp() override {
        HostCommand::SetUp();
        ASSERT_EQ(con_load_strings_from(std::string(VELOR_SOURCE_DIR) + "/data/velor.str", con_strings), "");
        marker = dir + "/ran";
        prog = script_file("prog", "touch " + marker + "; exit 3");
    }
    void TearDown() override {
        con_set_headless_wait_hook(nullptr);
        HostCommand::TearDown();
    }
    // Runs the request under `policy`, answering the box (if it comes) with
    // `answer`; boxes counts the boxes seen.
    Bytes ask(uint32_t policy, const std::string& command, uint16_t answer = 0) {
        script.commands = policy;
        boxes = 0;
        box_text.clear();
        con_set_headless_wait_hook([this, answer] {
            ++boxes;
            box_text = screen_row(11);
            if (answer) con_queue_key(answer);
        });
        Bytes reply = run(command + '\0');
        con_set_headless_wait_hook(nullptr);
        return reply;
    }
    static std::string screen_row(int r) {
        std::string s;
        for (int c = 0; c < 80; ++c) s.push_back(static_cast<char>(con_cell(r, c)[0]));
        return s;
    }
    bool ran() const { return access(marker.c_str(), F_OK) == 0; }
    std::string marker, prog, box_text;
    int boxes = 0;
};

TEST_F(HostCommandPolicy, AskRunsOnlyOnYesAndShowsTheWholeRequest) {
    const Bytes refused = link_reply_frame(-1, EPERM);
    struct Case {
        const char* name;
        uint16_t key;
        bool runs;
    } cases[] = {{"n", 'n', false}, {"Esc", KEY_ESC, false}, {"y", 'y', true}, {"Y", 'Y', true}};
    for (const Case& c : cases) {
        unlink(marker.c_str());
        Bytes reply = ask(COMMANDS_ASK, prog + " \x1b[2Jx", c.key);
        EXPECT_EQ(reply, c.runs ? link_reply_frame(3, 0) : refused) << c.name;
        EXPECT_EQ(ran(), c.runs) << c.name;
        EXPECT_GE(boxes, 1) << c.name;
        // The request as it came, its escape shown as the glyph of its byte.
        EXPECT_EQ(box_text.substr(5, prog.size() + 6), prog + " \x1b[2Jx") << c.name;
    }
    // Other keys are no answer: the box waits on.
    unlink(marker.c_str());
    script.commands = COMMANDS_ASK;
    int waits = 0;
    con_set_headless_wait_hook([&waits] { con_queue_key(++waits < 3 ? 'q' : 'n'); });
    EXPECT_EQ(run(prog + '\0'), refused);
    EXPECT_EQ(waits, 3);
}

TEST_F(HostCommandPolicy, KeysTypedBeforeTheBoxAreLeftForTheHost) {
    con_queue_key('y');
    EXPECT_EQ(ask(COMMANDS_ASK, prog, 'n'), link_reply_frame(-1, EPERM));
    EXPECT_FALSE(ran());
    InputEvent ev;
    con_poll_event(ev);
    EXPECT_EQ(ev.type, EV_KEY);
    EXPECT_EQ(ev.code, 'y');
}

TEST_F(HostCommandPolicy, AlwaysStopsAskingUntilTheLineIsDisconnected) {
    EXPECT_EQ(ask(COMMANDS_ASK, prog, 'a'), link_reply_frame(3, 0));
    EXPECT_GE(boxes, 1);
    unlink(marker.c_str());
    EXPECT_EQ(ask(COMMANDS_ASK, prog), link_reply_frame(3, 0));
    EXPECT_EQ(boxes, 0);
    EXPECT_TRUE(ran());
    host_command_forget(nullptr, -1);
    EXPECT_EQ(ask(COMMANDS_ASK, prog, 'n'), link_reply_frame(-1, EPERM));
    EXPECT_GE(boxes, 1);
}

TEST_F(HostCommandPolicy, NoneRefusesWithoutABoxAllRunsWithout) {
    EXPECT_EQ(ask(COMMANDS_NONE, prog), link_reply_frame(-1, EPERM));
    EXPECT_EQ(boxes, 0);
    EXPECT_FALSE(ran());
    EXPECT_EQ(ask(COMMANDS_ALL, prog), link_reply_frame(3, 0));
    EXPECT_EQ(boxes, 0);
    EXPECT_TRUE(ran());
}

TEST_F(HostCommandPolicy, OnlyAllRetriesThroughTheShell) {
    const std::string planted = dir + "/planted";
    const std::string command = "nonexist$(id>" + planted + ")";
    struct Case {
        uint32_t policy;
        uint16_t answer;
    } cases[] = {{COMMANDS_ASK, 'y'}, {COMMANDS_ASK, 'a'}, {COMMANDS_NONE, 0}, {COMMANDS_ALL, 0}};
    for (const Case& c : cases) {
        unlink(planted.c_str());
        host_command_forget(nullptr, -1);
        Bytes reply = ask(c.policy, command, c.answer);
        const bool all = c.policy == COMMANDS_ALL;
        EXPECT_EQ(access(planted.c_str(), F_OK) == 0, all) << c.policy << " " << c.answer;
        if (!all) {
            EXPECT_EQ(reply[1], 2) << "PKT_NOSTART";
        }
    }
}
