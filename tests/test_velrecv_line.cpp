// velrecv as velterm starts it, over a real driver line; the test is the
// host and plays the sending side.
#include <gtest/gtest.h>

#include <filesystem>

#include <chrono>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "test_proc.h"
#include "xfer_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Counts entries of every kind except "." and "..", so a temporary file left beside the stored one
// shows as one too many.
size_t dir_entries(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(VelrecvStart, UsageErrors) {
    // In turn: no destination, two of them, an unknown option, an option with nothing after it,
    // and an unknown letter behind a known one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"a", "b"}, {"-x", "a"}, {"-d"}, {"-dq", "dir"}}) {
        ToolRun r = run_tool_plain("velrecv", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("usage: velrecv"), std::string::npos) << r.err;
    }
}

// The arguments are valid here, so the tool gets past the usage check and fails only when it looks
// for the line.
TEST(VelrecvStart, NoHandoffFileNoBinding) {
    ToolRun r = run_tool_plain("velrecv", {"somewhere"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot reach the line driver"), std::string::npos) << r.err;
}

// Each test gets its own line and an empty directory. The order within a run is start(), then
// header() and data packets, then end(); a tool that has ended must be started again before the
// next packet.
class Velrecv : public ::testing::Test {
protected:
    void SetUp() override {
        line = XferLine::open();
        ASSERT_TRUE(line);
        dest = test_temp_dir();
    }
    // Takes the greeting off the line. Left there, it would pass for the answer to the first
    // packet, and every later answer would be read one packet late. The assertion leaves only this
    // helper, not the calling test.
    void start(const std::vector<std::string>& args) {
        line->start_tool("velrecv", args);
        PeerPacket greeting = host().receive(10000);
        ASSERT_EQ(greeting.type, PKT_ACK) << line->tool_err();
    }
    FramePeer& host() { return line->host; }
    // Sends a packet and returns the answer's type.
    int ask(uint8_t type, uint8_t seq = 0, const Bytes& data = {}) {
        host().send(type, seq, data);
        return host().receive(10000).type;
    }
    // The size is only what the header announces. Several tests send more or fewer bytes than that
    // and still expect exit code 0.
    int header(const std::string& name, long size = 0, bool text = false) {
        return ask(PKT_FILE, 0, peer_header(text, true, name, size));
    }
    // Reads no packet after PKT_END: the result is the tool's exit code. Stored files are compared
    // only after this, when the tool has finished with them.
    int end() {
        host().send(PKT_END);
        return line->wait_tool();
    }

    std::unique_ptr<XferLine> line;
    std::string dest;
};

TEST_F(Velrecv, StoresBinaryFilesWhole) {
    start({dest});
    std::string all;
    // 7 is odd, so i * 7 takes all 256 byte values within the first 256 steps.
    for (int i = 0; i < 600; ++i) all.push_back(static_cast<char>(i * 7));
    ASSERT_EQ(header("c:\\dir\\one.bin", 600), PKT_ACK);
    // 600 bytes make six packets, numbered 1 to 6 (the last has at = 500, 1 + 5). The next file
    // goes on with 7.
    for (size_t at = 0; at < all.size(); at += 100)
        EXPECT_EQ(ask(PKT_DATA, static_cast<uint8_t>(1 + at / 100), bytes(all.substr(at, 100))), PKT_ACK);
    ASSERT_EQ(header("two", 250), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 7, Bytes(125, 0xFE)), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 8, Bytes(125, 0xFE)), PKT_ACK);
    ASSERT_EQ(header("empty", 0), PKT_ACK);
    EXPECT_EQ(end(), 0) << line->tool_err();
    EXPECT_EQ(read_file(dest + "/one.bin"), all);
    EXPECT_EQ(read_file(dest + "/two"), std::string(250, '\xFE'));
    struct stat st {};
    // The stat tells an empty file from one that was never made: a header without data must still
    // create it.
    EXPECT_EQ(stat((dest + "/empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(Velrecv, HeaderNamesLoseTheirDirectories) {
    start({"-d", dest});
    const std::pair<const char*, const char*> cases[] = {
        {"sub\\a.txt", "a.txt"}, {"../../b.txt", "b.txt"}, {"c:d.txt", "d.txt"}, {"/etc/e.txt", "e.txt"}};
    for (const auto& [name, stored] : cases) {
        ASSERT_EQ(header(name, 1), PKT_ACK) << name;
        // Number 1 for every file: a header starts the sequence afresh. Otherwise the second
        // file's packet would count as a repeat, be acknowledged and dropped, and leave the file
        // empty.
        EXPECT_EQ(ask(PKT_DATA, 1, {'x'}), PKT_ACK);
    }
    // Nothing usable is left of these names; "dir/" loses its directory and becomes empty. The
    // refusal concerns that file alone, so the run still ends with 0.
    for (const char* bad : {"..", ".", "", "dir/"}) EXPECT_EQ(header(bad, 1), PKT_REFUSE) << bad;
    EXPECT_EQ(end(), 0);
    for (const auto& [name, stored] : cases) EXPECT_EQ(read_file(dest + "/" + stored), "x") << name;
    EXPECT_NE(line->tool_err().find("cannot create"), std::string::npos);
}

TEST_F(Velrecv, TextFilesKeepTheirLineFeeds) {
    start({dest});
    // Six bytes are announced and four arrive; the file is stored all the same.
    ASSERT_EQ(header("t.txt", 6, true), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 1, {0x61, 0x0A, 0x62, 0x0A}), PKT_ACK);
    ASSERT_EQ(header("b.bin", 4, false), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 2, {0x61, 0x0A, 0x62, 0x0A}), PKT_ACK);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(read_file(dest + "/t.txt"), "a\nb\n");
    EXPECT_EQ(read_file(dest + "/b.bin"), "a\nb\n");
}

TEST_F(Velrecv, FileDestinationAndDirectoryRequirement) {
    const std::string file = dest + "/target";
    write_file(file, "old");
    // -d with a file: the host is told at once.
    line->start_tool("velrecv", {"-d", file});
    EXPECT_EQ(host().receive(10000).type, PKT_ABORT);
    EXPECT_EQ(line->wait_tool(), 1);
    EXPECT_NE(line->tool_err().find("not a directory"), std::string::npos) << line->tool_err();

    // -f (and no option at all) write the destination itself; an existing
    // one only when the user agreed to replace it (-o always).
    for (const char* opt : {"-f", "-df"}) {
        start({opt, "-o", "always", file});
        ASSERT_EQ(header("ignored.name", 3), PKT_ACK);
        EXPECT_EQ(ask(PKT_DATA, 1, bytes(opt)), PKT_ACK);
        EXPECT_EQ(end(), 0);
        EXPECT_EQ(read_file(file), opt);
        EXPECT_NE(access((dest + "/ignored.name").c_str(), F_OK), 0);
    }
    start({dest + "/new-file"});
    ASSERT_EQ(header("x", 1), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 1, {'n'}), PKT_ACK);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(read_file(dest + "/new-file"), "n");
}

TEST_F(Velrecv, SequenceNumbersDropRepeatsAndRefuseGaps) {
    start({dest});
    ASSERT_EQ(header("seq", 0), PKT_ACK);
    // The second 6 is acknowledged but its 'B' dropped. 9 is refused while 8 is due, and a refusal
    // does not move the expected number, so 8 is still taken. 126 is refused too, though counted
    // back over the wrap it is only nine before 8. The accepted bytes give "abcde".
    const std::tuple<uint8_t, char, int> steps[] = {
        {5, 'a', PKT_ACK}, {6, 'b', PKT_ACK}, {6, 'B', PKT_ACK},  {7, 'c', PKT_ACK}, {9, 'X', PKT_REFUSE},
        {8, 'd', PKT_ACK}, {126, 'Y', PKT_REFUSE}, {9, 'e', PKT_ACK},
    };
    for (const auto& [seq, byte, answer] : steps)
        EXPECT_EQ(ask(PKT_DATA, seq, {static_cast<uint8_t>(byte)}), answer) << int(seq);
    ASSERT_EQ(header("wrap", 0), PKT_ACK);
    // 127 is followed by 1, not 0. The bytes are the last digits of the numbers: 6, 7, 1, 2.
    for (uint8_t seq : {126, 127, 1, 2}) EXPECT_EQ(ask(PKT_DATA, seq, {static_cast<uint8_t>('0' + seq % 10)}), PKT_ACK);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(read_file(dest + "/seq"), "abcde");
    EXPECT_EQ(read_file(dest + "/wrap"), "6712");
    EXPECT_NE(line->tool_err().find("packets are missing"), std::string::npos);
}

TEST_F(Velrecv, RefusalClosesTheFile) {
    write_file(dest + "/r", "old");
    start({dest});
    ASSERT_EQ(header("r", 0), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 1, {'1'}), PKT_ACK);
    host().send_text(PKT_REFUSE, "user gave up");
    EXPECT_EQ(host().receive().type, PKT_ACK);
    // 2 is the number due next, so the refusal can only come from the file being closed, not from
    // a gap.
    host().send(PKT_DATA, 2, {'2'});
    PeerPacket p = host().receive();
    EXPECT_EQ(p.type, PKT_REFUSE);
    EXPECT_EQ(p.text(), "data without a file header");
    EXPECT_EQ(end(), 0);
    // The host gave the file up: the old one is kept, nothing half-written.
    EXPECT_EQ(read_file(dest + "/r"), "old");
    EXPECT_EQ(dir_entries(dest), 1u);
    EXPECT_NE(line->tool_err().find("user gave up"), std::string::npos);
}

TEST_F(Velrecv, UnexpectedTypesAndAbortsEndIt) {
    // The numbers in the texts are the packet types in decimal. Each case ends the tool, hence a
    // new start in the loop.
    const std::pair<uint8_t, const char*> cases[] = {
        {PKT_NOSTART, "unexpected packet type 2"}, {PKT_ACK, "unexpected packet type 10"}, {PKT_ABORT, "host stop"}};
    for (const auto& [type, text] : cases) {
        start({dest});
        if (type == PKT_ABORT) host().send_text(type, "host stop");
        else host().send(type);
        EXPECT_EQ(line->wait_tool(), 1);
        EXPECT_NE(line->tool_err().find(text), std::string::npos) << line->tool_err();
    }
}

TEST_F(Velrecv, AFailedTransferKeepsTheOldFile) {
    // The host gives up, or goes silent, in the middle of a file: the old
    // file stays as it was and no temporary file is left.
    for (bool abort : {true, false}) {
        write_file(dest + "/f", "old");
        // Without -c, PKT_END would keep a short file, as the text test shows with four bytes of
        // six. With it, the unfinished file is discarded, yet the exit code stays 0; only the
        // abort gives 1.
        start(abort ? std::vector<std::string>{dest} : std::vector<std::string>{"-c", dest});
        ASSERT_EQ(header("f", 20), PKT_ACK);
        EXPECT_EQ(ask(PKT_DATA, 1, Bytes(10, 'n')), PKT_ACK);
        if (abort) host().send_text(PKT_ABORT, "host stop");
        else host().send(PKT_END);  // a checked file that never got its check
        EXPECT_EQ(line->wait_tool(), abort ? 1 : 0);
        EXPECT_EQ(read_file(dest + "/f"), "old");
        EXPECT_EQ(dir_entries(dest), 1u);
    }
}

TEST_F(Velrecv, WriteFailureIsReportedAtTheEnd) {
    // A file size limit makes the write fail as a full disk would (the
    // ignored SIGXFSZ is inherited by the tool, so the write gives EFBIG).
    struct sigaction ign {}, old {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, &old);
    start({dest});
    sigaction(SIGXFSZ, &old, nullptr);
    // Room for the tool's messages on standard error, not for the file.
    const rlimit small{1000, 1000};
    ASSERT_EQ(prlimit(line->tool, RLIMIT_FSIZE, &small, nullptr), 0);
    ASSERT_EQ(header("x", 2000), PKT_ACK);
    for (uint8_t seq = 1; seq <= 4; ++seq) EXPECT_EQ(ask(PKT_DATA, seq, Bytes(250, 'z')), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 5, Bytes(250, 'z')), PKT_REFUSE);
    EXPECT_EQ(end(), 1);
    EXPECT_NE(line->tool_err().find("cannot write"), std::string::npos);
    EXPECT_EQ(dir_entries(dest), 0u);
}

TEST_F(Velrecv, PacketSizeOptionDoesNotEatLetters) {
    // -p100v sets the size and leaves the window off: the host's refusal
    // text goes straight to standard error. With -v it waits in the log,
    // which the normal end does not print.
    const std::pair<const char*, bool> cases[] = {
        {"-p100v", true}, {"-v", false}, {"-p0", true}, {"-p300", true}, {"-pabc", true}};
    for (const auto& [opt, shown] : cases) {
        start({opt, dest});
        host().send_text(PKT_REFUSE, "visible?");
        EXPECT_EQ(host().receive().type, PKT_ACK);
        EXPECT_EQ(end(), 0);
        EXPECT_EQ(line->tool_err().find("visible?") != std::string::npos, shown) << opt;
    }
}

TEST_F(Velrecv, DamagedFramesAreNotAnswered) {
    start({dest});
    Bytes bad = link_frame(PKT_FILE, 0, nullptr, 0);
    // One flipped bit spoils the frame's check. The tool must stay silent, since any answer would
    // be taken for the answer to the next packet.
    bad[2] ^= 0x40;
    host().send_raw(bad);
    // Type -1 means that nothing came within the time given. The good header after it shows that
    // the reader finds its place again.
    EXPECT_EQ(host().receive(500).type, -1);
    ASSERT_EQ(header("ok", 1), PKT_ACK);
    EXPECT_EQ(end(), 0);
}


TEST_F(Velrecv, WaitingForTheHostSleeps) {
    start({dest});
    const long before = proc_cpu_ticks(line->tool);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // At 100 ticks a second this allows fewer than 10 ticks for the one second slept, under a
    // tenth of one processor.
    EXPECT_LT(proc_cpu_ticks(line->tool) - before, sysconf(_SC_CLK_TCK) / 10) << "busy while the line is quiet";
    EXPECT_EQ(end(), 0);
}

TEST_F(Velrecv, InterruptRequests) {
    // One request ends the receive in progress at once and the host is
    // told; a second one before the tool has acted ends it at once.
    for (int signals : {1, 2}) {
        start({dest});
        pid_t pid = line->tool;
        // Requests count only once the greeting is out; give the tool a
        // moment past it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < signals; ++i) {
            kill(pid, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (signals == 1) {
            EXPECT_EQ(host().receive().type, PKT_ABORT);
            EXPECT_EQ(line->wait_tool(), 1);
        } else {
            // Both results are right: the tool may finish acting on the first request during the
            // pause (1), or the second may kill it (128 + 2 = 130). The abort packet is not
            // checked, as a killed tool may not have sent it.
            const int status = line->wait_tool();
            EXPECT_TRUE(status == 1 || status == 128 + SIGINT) << status;
        }
    }
}

}  // namespace

namespace {

// What a hostile host sends as a header's name, and what the PC keeps.
struct NameCase {
    std::string sent;
    std::string stored;  // in the destination; "" = refused
};

}  // namespace

TEST_F(Velrecv, HostNamesAreMadeSafeAndSaidSo) {
    start({"-d", dest});
    const NameCase cases[] = {
        {".bashrc", "_bashrc"},
        {"a\x1b[2Jb\x07\n", "a_[2Jb__"},
        {"../../.profile", "_profile"},
        {"/etc/passwd", "passwd"},
        {std::string(236, 'n') + ".txt", std::string(196, 'n') + ".txt"},
        {"..", ""},
    };
    for (const NameCase& c : cases) {
        if (c.stored.empty()) {
            EXPECT_EQ(header(c.sent, 1), PKT_REFUSE) << c.sent;
            continue;
        }
        ASSERT_EQ(header(c.sent, 1), PKT_ACK) << c.sent;
        EXPECT_EQ(ask(PKT_DATA, 1, {'x'}), PKT_ACK);
    }
    EXPECT_EQ(end(), 0);
    for (const NameCase& c : cases) {
        if (!c.stored.empty()) {
            EXPECT_EQ(read_file(dest + "/" + c.stored), "x") << c.sent;
        }
    }
    // Nothing hidden, nothing outside: only the stored names are there.
    EXPECT_EQ(dir_entries(dest), 5u);
    EXPECT_NE(line->tool_err().find("is stored as " + dest + "/_bashrc"), std::string::npos) << line->tool_err();
    // The messages never carry the host's control bytes raw.
    EXPECT_EQ(line->tool_err().find('\x1b'), std::string::npos);
}

TEST_F(Velrecv, ExistingFilesAreKeptUnlessTheUserAgreed) {
    // Without agreement the old file stays and the new one takes a free name.
    write_file(dest + "/f", "old");
    write_file(dest + "/f.1", "older");
    start({dest});
    ASSERT_EQ(header("f", 3), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 1, bytes("new")), PKT_ACK);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(read_file(dest + "/f"), "old");
    EXPECT_EQ(read_file(dest + "/f.1"), "older");
    EXPECT_EQ(read_file(dest + "/f.2"), "new");
    EXPECT_NE(line->tool_err().find(dest + "/f exists and is kept; the new file is stored as " + dest + "/f.2"),
              std::string::npos)
        << line->tool_err();

    // -o never is the same; -o always replaces a writable file...
    start({"-o", "never", dest});
    ASSERT_EQ(header("f", 1), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 1, bytes("3")), PKT_ACK);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(read_file(dest + "/f.3"), "3");
    start({"-o", "always", dest});
    ASSERT_EQ(header("f", 1), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 1, bytes("A")), PKT_ACK);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(read_file(dest + "/f"), "A");

    // ...but never a read-only one: refused, kept with its mode.
    write_file(dest + "/ro", "keep");
    chmod((dest + "/ro").c_str(), 0444);
    start({"-o", "always", dest});
    EXPECT_EQ(header("ro", 1), PKT_REFUSE);
    EXPECT_EQ(end(), 0);
    struct stat st {};
    ASSERT_EQ(stat((dest + "/ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(read_file(dest + "/ro"), "keep");
    EXPECT_NE(line->tool_err().find(dest + "/ro: cannot create the file"), std::string::npos) << line->tool_err();
    ToolRun bad = run_tool_plain("velrecv", {"-o", "sometimes", dest});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("usage: velrecv"), std::string::npos) << bad.err;
}

TEST_F(Velrecv, SpecialFilesDirectoriesAndLinks) {
    // A FIFO is refused at once (never opened, so nothing blocks), and so
    // is a directory; a link inside the destination is written where it
    // points and stays a link; one that leads out of it is refused.
    ASSERT_EQ(mkfifo((dest + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dest + "/sub").c_str(), 0700), 0);
    write_file(dest + "/real", "old");
    ASSERT_EQ(symlink("real", (dest + "/inside").c_str()), 0);
    const std::string outside = test_temp_dir();
    write_file(outside + "/secret", "secret");
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (dest + "/out").c_str()), 0);
    start({"-o", "always", dest});
    const std::pair<const char*, int> cases[] = {
        {"fifo", PKT_REFUSE}, {"sub", PKT_REFUSE}, {"out", PKT_REFUSE}, {"inside", PKT_ACK}};
    for (const auto& [name, answer] : cases) EXPECT_EQ(header(name, 1), answer) << name;
    EXPECT_EQ(ask(PKT_DATA, 1, bytes("L")), PKT_ACK);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(read_file(dest + "/real"), "L");
    struct stat st {};
    ASSERT_EQ(lstat((dest + "/inside").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(outside + "/secret"), "secret");
    const std::string err = line->tool_err();
    EXPECT_NE(err.find(dest + "/fifo: a special file"), std::string::npos) << err;
    EXPECT_NE(err.find(dest + "/sub: cannot create"), std::string::npos) << err;
    EXPECT_NE(err.find(dest + "/out: a symbolic link"), std::string::npos) << err;

    // -f naming a FIFO: refused at the header, at once.
    start({"-o", "always", "-f", dest + "/fifo"});
    EXPECT_EQ(header("x", 1), PKT_REFUSE);
    EXPECT_EQ(end(), 0);
}

TEST_F(Velrecv, AKilledReceiversPartialFileGoesWithTheNextTransfer) {
    start({dest});
    ASSERT_EQ(header("big", 1000), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 1, Bytes(100, 'p')), PKT_ACK);
    kill(line->tool, SIGKILL);
    line->wait_tool();
    ASSERT_EQ(dir_entries(dest), 1u);  // its temporary file
    // A partial file kept on purpose, and another receiver's live file,
    // are left alone.
    write_file(dest + "/.velrecv-part.big", "kept");
    start({dest});
    ASSERT_EQ(header("other", 1), PKT_ACK);  // a live temporary file now
    auto second = XferLine::open();
    ASSERT_TRUE(second);
    second->start_tool("velrecv", {dest});
    EXPECT_EQ(second->host.receive(10000).type, PKT_ACK);
    second->host.send(PKT_END);
    EXPECT_EQ(second->wait_tool(), 0);
    EXPECT_EQ(ask(PKT_DATA, 1, {'o'}), PKT_ACK);
    EXPECT_EQ(end(), 0);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dest)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".velrecv-part.big", "other"}));
    EXPECT_EQ(read_file(dest + "/other"), "o");
}

namespace {

LineOptions& shared_options(XferLine& l) {
    return *const_cast<LineOptions*>(drv_line_options(*l.client, 0));
}

}  // namespace

TEST_F(Velrecv, TheLinesOverwriteOptionIsTheDefault) {
    // overwrite=always on the line replaces; -o never on the command line wins.
    write_file(dest + "/f", "old");
    shared_options(*line).overwrite = OVERWRITE_ALWAYS;
    shared_options(*line).commands = COMMANDS_ALL;
    start({dest});
    ASSERT_EQ(header("f", 1), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 1, bytes("1")), PKT_ACK);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(read_file(dest + "/f"), "1");
    start({"-o", "never", dest});
    ASSERT_EQ(header("f", 1), PKT_ACK);
    EXPECT_EQ(ask(PKT_DATA, 1, bytes("2")), PKT_ACK);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(read_file(dest + "/f"), "1");
    EXPECT_EQ(read_file(dest + "/f.1"), "2");
}

TEST_F(Velrecv, RelativeDestinationsLieInTheDownloadsDirectory) {
    // The line's downloads=, else velterm's VELOR_DOWNLOADS, else the XDG
    // download directory when it exists, else the working directory; an
    // absolute destination stands. Every message names the path on the PC.
    const std::string cwd = test_temp_dir(), line_dir = test_temp_dir(), setting = test_temp_dir(),
                      xdg = test_temp_dir();
    const std::string config = test_temp_dir();
    write_file(config + "/user-dirs.dirs", "# made by the test\nXDG_DOWNLOAD_DIR=\"" + xdg + "\"\n");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    unsetenv("XDG_DOWNLOAD_DIR");
    struct Case {
        const char* what;
        std::function<void()> set;
        std::string arg, where;
    };
    const Case cases[] = {
        {"working directory", [&] { write_file(config + "/user-dirs.dirs", ""); }, ".", cwd},
        {"xdg", [&] { write_file(config + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + xdg + "\"\n"); }, ".", xdg},
        {"setting", [&] { setenv("VELOR_DOWNLOADS", setting.c_str(), 1); }, ".", setting},
        {"line", [&] { snprintf(shared_options(*line).downloads, OPT_DOWNLOADS_SIZE, "%s", line_dir.c_str()); }, ".",
         line_dir},
        {"absolute", [] {}, dest, dest},
    };
    for (const Case& c : cases) {
        c.set();
        line->start_tool("velrecv", {"-d", c.arg}, cwd);
        ASSERT_EQ(host().receive(10000).type, PKT_ACK) << c.what << line->tool_err();
        ASSERT_EQ(header(".hidden", 1), PKT_ACK) << c.what;
        EXPECT_EQ(ask(PKT_DATA, 1, bytes("d")), PKT_ACK);
        EXPECT_EQ(end(), 0) << c.what;
        EXPECT_EQ(read_file(c.where + "/_hidden"), "d") << c.what;
        EXPECT_NE(line->tool_err().find(c.where + "/_hidden"), std::string::npos) << c.what << line->tool_err();
        unlink((c.where + "/_hidden").c_str());
    }
    unsetenv("VELOR_DOWNLOADS");
    unsetenv("XDG_CONFIG_HOME");
}
