// Transfers as a person makes them: velterm in tmux on a pty line running a
// shell, velhost typed at that shell, velrecv and velsend started by velterm.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "driver_fixture.h"
#include "velterm_fixture.h"
#include "test_files.h"
#include "xfer_line.h"

namespace {

class TransferInVelterm : public ::testing::Test {
protected:
    void SetUp() override {
        host = test_temp_dir();
        pc = test_temp_dir();
        // The user lets this shell run the transfer tools unasked.
        // The shell runs behind a relay that the test can hold: once
        // `hold` exists the host side hears only as many bytes more from
        // the PC as it names, until it is removed.
        hold = test_temp_dir() + "/hold";
        drv = TestDriver::start("name Transfers\nline shell commands=all " + line_options() + "pty " +
                                build_path("bin/hold_relay") + " " + hold + " /bin/sh\n");
        ASSERT_TRUE(drv);
        vs = VeltermSession::start({"shell"});
        ASSERT_TRUE(vs);
        type("cd " + host + " && echo ready-$((40+2))");
        ASSERT_TRUE(vs->wait_for("ready-42", 10000));
    }
    virtual std::string line_options() { return ""; }
    void type(const std::string& line) { vs->tmux->send_literal(line + "\r"); }
    // Runs a velhost command at the shell; its exit status as the shell saw it.
    int velhost(const std::string& args, int timeout_ms = 30000) {
        const std::string tag = "status" + std::to_string(++runs) + "=";
        type(velhost_path + " " + args + "; echo " + tag + "$?");
        return status_shown(tag, timeout_ms);
    }
    // The number the shell echoed after `tag`, or -1 after timeout_ms. The
    // typed line shows the tag too, followed by "$?"; wait for the one
    // followed by a number. A tool's messages stay in a box until a key:
    // its rows are kept in `box` and an "x" closes it (were it sent on, the
    // shell would show it).
    int status_shown(const std::string& tag, int timeout_ms) {
        box.clear();
        for (int waited = 0; waited < timeout_ms; waited += 50) {
            const std::vector<std::string> rows = vs->rows();
            if (box.empty() && std::any_of(rows.begin(), rows.end(), [](const std::string& r) {
                    return r.find(ANY_KEY) != std::string::npos;
                })) {
                for (const std::string& r : rows) box += r + "\n";
                vs->tmux->send_literal("x");
                EXPECT_TRUE(vs->tmux->wait_gone(ANY_KEY));
            }
            for (const std::string& row : rows) {
                size_t at = row.find(tag);
                if (at != std::string::npos && at + tag.size() < row.size() && isdigit(row[at + tag.size()]))
                    return std::stoi(row.substr(at + tag.size()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no status after " << tag;
        return -1;
    }

    static constexpr const char* ANY_KEY = "Press a key to go on";

    // What the tool says stays in a box until a key, which goes nowhere;
    // with -v the box holds the whole log.
    void messages_stay() {
        write_file(pc + "/there", "there");
        for (const char* v : {"", "-v "}) {
            SCOPED_TRACE(*v ? "-v" : "plain");
            EXPECT_EQ(velhost(std::string("get ") + v + pc + "/absent " + pc + "/there " + pc + "/gone"), 1);
            EXPECT_NE(box.find("velsend"), std::string::npos) << box;
            EXPECT_NE(box.find(pc + "/absent"), std::string::npos) << box;
            EXPECT_NE(box.find(pc + "/gone"), std::string::npos) << box;
            unlink((host + "/there").c_str());
            // The "x" that closed the box is not in front of what is typed next.
            const std::string tag = std::string("after-") + (*v ? "v" : "plain");
            type("echo " + tag);
            EXPECT_TRUE(vs->wait_for("\n" + tag));
            EXPECT_EQ(vs->tmux->capture().find("xecho"), std::string::npos);
        }
    }

    // Keys typed while a tool runs reach the host after it ended, in order,
    // behind velterm's reply.
    void keys_reach_the_host_after() {
        write_file(host + "/keys.sh",
                   "stty raw -echo\n"
                   "printf '\\033[vvelrecv -d %s\\000' \"$1\"\n"
                   "od -An -tx1 -N6 > \"$2/greet\"\n"
                   ": > \"$2/greeted\"\n"
                   "while [ ! -e \"$2/go\" ]; do sleep 0.05; done\n"
                   "printf '\\376\\001\\001\\000\\000\\375'\n"
                   "od -An -tx1 -N7 | tr -d ' \\n' > \"$2/reply\"\n"
                   "printf 'back\\r\\n'\n"
                   "od -An -tx1 -N3 | tr -d ' \\n' > \"$2/keys.tmp\" && mv \"$2/keys.tmp\" \"$2/keys\"\n"
                   "stty sane\n");
        type("sh keys.sh " + pc + " " + host);
        ASSERT_TRUE(wait_file(host + "/greeted"));
        vs->tmux->send_literal("abc");
        // Time for the tool to take them; were they still unread when it
        // ends, velterm would read them itself and they would arrive all
        // the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        write_file(host + "/go", "");
        ASSERT_TRUE(wait_file(host + "/keys"));
        EXPECT_EQ(read_file(host + "/reply"), "fe01000001" "00fd");
        EXPECT_EQ(read_file(host + "/keys"), "616263");
    }
    bool wait_file(const std::string& path) {
        for (int waited = 0; waited < 20000; waited += 20) {
            if (access(path.c_str(), F_OK) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string host, pc, hold;
    std::string box;   // the message box the last run showed, "" for none
    const std::string velhost_path = build_path("bin/velhost");
    std::unique_ptr<TestDriver> drv;
    std::unique_ptr<VeltermSession> vs;
    int runs = 0;
};

TEST_F(TransferInVelterm, PutAndGetFilesByteForByte) {
    const std::string bin = every_byte(40), text = "first line\nsecond line\n";
    write_file(host + "/all.bin", bin);
    write_file(host + "/notes.txt", text);
    write_file(host + "/more.bin", every_byte(1).substr(200));

    EXPECT_EQ(velhost("put -d " + pc + " all.bin more.bin"), 0);
    EXPECT_EQ(velhost("put -t -d " + pc + " notes.txt"), 0);
    EXPECT_EQ(read_file(pc + "/all.bin"), bin);
    EXPECT_EQ(read_file(pc + "/more.bin"), every_byte(1).substr(200));
    EXPECT_EQ(read_file(pc + "/notes.txt"), text);

    // A file that cannot be read fails the run; the others still arrive
    // (notes.txt anew: an existing one would be asked about).
    unlink((pc + "/notes.txt").c_str());
    EXPECT_EQ(velhost("put -d " + pc + " no-such-file notes.txt"), 1);

    type("mkdir back && cd back");
    EXPECT_EQ(velhost("get " + pc + "/all.bin " + pc + "/more.bin"), 0);
    EXPECT_EQ(velhost("get -t " + pc + "/notes.txt"), 0);
    EXPECT_EQ(read_file(host + "/back/all.bin"), bin);
    EXPECT_EQ(read_file(host + "/back/more.bin"), every_byte(1).substr(200));
    EXPECT_EQ(read_file(host + "/back/notes.txt"), text);
    EXPECT_EQ(velhost("get " + pc + "/missing " + pc + "/all.bin"), 1);

    // The line works as before: the shell still answers.
    type("echo after-$((6*7))");
    EXPECT_TRUE(vs->wait_for("after-42"));
}

TEST_F(TransferInVelterm, TheToolsMessagesStayUntilAKey) { messages_stay(); }
TEST_F(TransferInVelterm, KeysTypedDuringATransferReachTheHostAfterIt) { keys_reach_the_host_after(); }

// The transfer tools read the line raw: on a UTF-8 line every byte still
// arrives as it was, whatever the terminal makes of the host's text.
class TransferOnUtf8Line : public TransferInVelterm {
protected:
    std::string line_options() override { return "profile=xterm charset=UTF-8 "; }
};

TEST_F(TransferOnUtf8Line, PutAndGetFilesByteForByte) {
    const std::string bin = every_byte(40), text = "caf\xC3\xA9 \xE2\x94\x80\xE2\x80\x9Cq\xE2\x80\x9D\n\xC3\n";
    write_file(host + "/all.bin", bin);
    write_file(host + "/utf8.txt", text);
    EXPECT_EQ(velhost("put -d " + pc + " all.bin utf8.txt"), 0);
    EXPECT_EQ(read_file(pc + "/all.bin"), bin);
    EXPECT_EQ(read_file(pc + "/utf8.txt"), text);
    type("mkdir back && cd back");
    EXPECT_EQ(velhost("get " + pc + "/all.bin " + pc + "/utf8.txt"), 0);
    EXPECT_EQ(read_file(host + "/back/all.bin"), bin);
    EXPECT_EQ(read_file(host + "/back/utf8.txt"), text);
}

TEST_F(TransferOnUtf8Line, TheToolsMessagesStayUntilAKey) { messages_stay(); }
TEST_F(TransferOnUtf8Line, KeysTypedDuringATransferReachTheHostAfterIt) { keys_reach_the_host_after(); }

TEST_F(TransferInVelterm, ProgressWindowShowsAndGoesAway) {
    std::mt19937 rng(3);
    std::string big(6 << 20, '\0');
    for (char& c : big) c = static_cast<char>(rng() & 0xFF);
    write_file(host + "/big.bin", big);
    type("echo marker-line");
    ASSERT_TRUE(vs->wait_for("marker-line"));

    type(velhost_path + " put -v -d " + pc + " big.bin; echo done-$?");
    EXPECT_TRUE(vs->wait_for("File transfer", 20000));
    // The file row shows the output path cut to 23 characters, which a temp
    // directory fills; the announced size names the file well enough.
    EXPECT_TRUE(vs->wait_for("6291456", 5000));
    ASSERT_TRUE(vs->wait_for("done-0", 120000));
    EXPECT_TRUE(vs->tmux->wait_gone("File transfer", 5000));
    EXPECT_TRUE(vs->wait_for("marker-line"));
    EXPECT_EQ(read_file(pc + "/big.bin"), big);

    // The sender's window names its direction.
    type("mkdir back && cd back && " + velhost_path + " get -v " + pc + "/big.bin; echo got-$?");
    EXPECT_TRUE(vs->wait_for("to the host", 20000));
    ASSERT_TRUE(vs->wait_for("got-0", 120000));
    EXPECT_TRUE(vs->tmux->wait_gone("File transfer", 5000));
    EXPECT_EQ(read_file(host + "/back/big.bin"), big);
}

// Esc in the transfer window, or Ctrl-C on the terminal (a signal that
// interrupts the tool's wait), stops a transfer at once: the tool on the PC
// says so to velhost, which reports it, and the receiving end keeps no part
// of the file, neither under its name nor under a scratch one.
TEST_F(TransferInVelterm, EscOrCtrlCInTheWindowCancelsAndKeepsOnlyAResumablePart) {
    std::mt19937 rng(5);
    // The transfer is held while the key comes: any size that shows the
    // window long enough to be held will do.
    std::string big(32 << 20, '\0');
    for (char& c : big) c = static_cast<char>(rng() & 0xFF);
    write_file(host + "/big.bin", big);
    write_file(pc + "/big.bin", big);
    type("mkdir to-host to-pc && echo made-dirs");
    ASSERT_TRUE(vs->wait_for("made-dirs"));
    struct Case {
        std::string command;   // run at the host's shell
        std::string to;        // the receiving directory
        const char* allowance; // bytes from the PC the host hears before the transfer is held
        std::string report;    // velhost's line
        const char* part;      // the only file it may leave: what a resume takes up
    } cases[] = {
        {velhost_path + " put -v -d " + host + "/to-pc big.bin", host + "/to-pc", "4000",
         "big.bin: velrecv on the PC gave up: the transfer was cancelled", ".velrecv-part.big.bin"},
        {"cd to-host && " + velhost_path + " get -v " + pc + "/big.bin", host + "/to-host", "4000000",
         "big.bin: not received whole, its first ", ".velhost-part.big.bin"},
    };
    int run = 0;
    for (const char* key : {"Escape", "C-c"})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " stopped by " + key);
        type("cd " + host + " && clear");
        const std::string tag = "done" + std::to_string(++run) + "=";
        type(c.command + "; echo " + tag + "$?");
        // Held still after some of the file (the PC's answers, or its
        // data) has passed: the host hears nothing more from the PC until
        // the tool has taken the key.
        write_file(hold, c.allowance);
        ASSERT_TRUE(vs->wait_for("File transfer", 20000));
        ASSERT_TRUE(vs->wait_for(std::to_string(big.size()), 5000));
        vs->tmux->send_keys({key});
        EXPECT_TRUE(vs->wait_for("the transfer was cancelled", 20000));
        std::filesystem::remove(hold);
        EXPECT_EQ(status_shown(tag, 30000), 1);
        ASSERT_TRUE(vs->tmux->wait_gone("File transfer", 5000));
        const std::string screen = vs->tmux->capture();
        std::string joined = screen;   // the rows as one text: a report may wrap
        std::erase(joined, '\n');
        EXPECT_NE(joined.find(c.report), std::string::npos) << screen;
        // The frames the other end had sent before it heard of the cancel
        // are not shown as text: the shell and velhost write plain ASCII.
        EXPECT_EQ(std::count_if(screen.begin(), screen.end(),
                                [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }),
                  0)
            << screen;
        for (const auto& e : std::filesystem::directory_iterator(c.to)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(*c.part && (name == c.part || name == std::string(c.part) + ".info")) << name;
        }
        // The part is kept whole: its bytes are the file's first.
        if (*c.part) {
            EXPECT_NE(joined.find("on the PC gave up: the transfer was cancelled"), std::string::npos);
            const std::string kept = read_file(c.to + "/" + c.part);
            EXPECT_GT(kept.size(), 0u);
            EXPECT_TRUE(kept == big.substr(0, kept.size())) << "the part is not the file's beginning";
        }
    }

    // The line works as before.
    type("echo after-$((6*7))");
    EXPECT_TRUE(vs->wait_for("after-42"));
}

// Ctrl-C while the tool waits on a quiet line: the signal interrupts the
// wait, which gives up at once instead of sleeping out the minute the tool
// waits for a packet.
TEST_F(TransferInVelterm, CtrlCOnAQuietLineEndsTheWaitAtOnce) {
    // The request velhost would make, and then the host falls silent.
    type("stty -echo; printf '\\033[vvelrecv -v -d " + pc + "\\000'; exec cat >/dev/null");
    ASSERT_TRUE(vs->wait_for("File transfer", 20000));
    vs->tmux->send_keys({"C-c"});
    // Far less than the tool's own wait of a minute.
    EXPECT_TRUE(vs->tmux->wait_gone("File transfer", 20000)) << vs->tmux->capture();
    EXPECT_TRUE(std::filesystem::is_empty(pc));
}

}  // namespace

TEST_F(TransferInVelterm, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
    // The box names the full path on the PC and that a file is there: r
    // replaces it, y keeps it and stores the new one beside it, n refuses.
    write_file(host + "/f", "new");
    const std::pair<const char*, const char*> answers[] = {{"y", "f.1"}, {"r", "f"}, {"n", ""}};
    for (const auto& [key, stored] : answers) {
        write_file(pc + "/f", "old");
        unlink((pc + "/f.1").c_str());
        const std::string tag = "status" + std::to_string(++runs) + "=";
        type(velhost_path + " put -d " + pc + " f; echo " + tag + "$?");
        ASSERT_TRUE(vs->wait_for("Receive this file from the host?", 15000)) << key;
        EXPECT_TRUE(vs->wait_for(pc + "/f"));
        EXPECT_TRUE(vs->wait_for("This file exists"));
        vs->tmux->send_literal(key);
        status_shown(tag, 30000);
        if (*stored) {
            EXPECT_EQ(read_file(pc + "/" + stored), "new") << key;
        }
        if (std::string(stored) != "f") {
            EXPECT_EQ(read_file(pc + "/f"), "old") << key;
        }
    }
}
