// velsend as velterm starts it, over a real driver line; the test is the
// host and plays the receiving side.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "xfer_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The lists cover no arguments at all, options with no file name after them, and an option that
// fails although a file follows it. Each must end with status 1 and the usage text.
TEST(VelsendStart, UsageErrors) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-t"}, {"-tv"}, {"-x", "file"}, {"-p10"}}) {
        ToolRun r = run_tool_plain("velsend", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("usage: velsend"), std::string::npos) << r.err;
    }
}

// The argument list is well formed here, so status 1 alone would not tell this failure from a
// usage error; the message does.
TEST(VelsendStart, NoHandoffFileNoBinding) {
    ToolRun r = run_tool_plain("velsend", {"file"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot reach the line driver"), std::string::npos) << r.err;
}

// One entry for each file header the host received, in order of arrival. A refusal or an abort
// from velsend becomes an entry too, with a marker as its name and an empty header, so check the
// name or the count before indexing into header.
struct Sent {
    std::string name;
    Bytes header;
    std::vector<Bytes> packets;
    // Runs parallel to packets: receive_all appends to both for the same data packet.
    std::vector<uint8_t> seqs;
    // Joins the payloads in order of arrival, so a test can compare content without caring where
    // the packets were cut.
    Bytes all() const {
        Bytes b;
        for (const Bytes& p : packets) b.insert(b.end(), p.begin(), p.end());
        return b;
    }
};

class Velsend : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may use line without
    // checking it again.
    void SetUp() override {
        line = XferLine::open();
        ASSERT_TRUE(line);
        dir = test_temp_dir();
    }
    FramePeer& host() { return line->host; }
    // Plays the greeting: velsend speaks first with an acknowledgement and the host returns one. A
    // failed assertion leaves only this helper, not the calling test. Several tests call it again
    // on the same line, each time after wait_tool has collected the previous run.
    void start(const std::vector<std::string>& args) {
        line->start_tool("velsend", args, dir);
        ASSERT_EQ(host().receive(10000).type, PKT_ACK) << line->tool_err();
        host().send(PKT_ACK);
    }
    // Answers everything with an acknowledgement (or as `answer` says, by
    // the count of packets seen) until the tool ends.
    std::vector<Sent> receive_all(std::function<int(const PeerPacket&, int)> answer = nullptr) {
        std::vector<Sent> files;
        int count = 0;
        bool ended = false;  // one more quiet spell after the end drains the line
        for (;;) {
            PeerPacket p = host().receive(100);
            if (p.type == -1) {
                if (ended) break;
                // The tool may send its last packet between the empty poll and this check, so its
                // end does not stop the loop until another poll comes back empty.
                ended = line->tool_done();
                continue;
            }
            // Asked before the count goes up, so the first packet is number 0. Packets of every
            // type count, not just data.
            int reply = answer ? answer(p, count) : PKT_ACK;
            ++count;
            if (p.type == PKT_FILE) {
                Sent s;
                s.header = p.data;
                // The name starts after two flag bytes and is read up to its zero byte; the second
                // flag is the one HeadersAndNames checks for write permission.
                s.name = std::string(reinterpret_cast<const char*>(p.data.data()) + 2);
                files.push_back(s);
            } else if (p.type == PKT_DATA && !files.empty()) {
                files.back().packets.push_back(p.data);
                files.back().seqs.push_back(p.seq);
            } else if (p.type == PKT_REFUSE) {
                // Keeping a place for the refused argument leaves later files at the index of
                // their argument.
                files.push_back(Sent{"<refused>", {}, {}, {}});
            } else if (p.type == PKT_ABORT) {
                files.push_back(Sent{"<abort>", {}, {}, {}});
                // An abort gets no reply, whatever the callback returned.
                continue;
            }
            if (reply == PKT_ACK) host().send(PKT_ACK);
            else if (reply == PKT_REFUSE) host().send_text(PKT_REFUSE, "refused by host");
            else if (reply == PKT_ABORT) host().send(PKT_ABORT);
        }
        return files;
    }
    std::string path(const std::string& name) { return dir + "/" + name; }

    std::unique_ptr<XferLine> line;
    std::string dir;
};

TEST_F(Velsend, PacketSizes) {
    write_file(path("f600"), std::string(600, 'a'));
    // 0xFE takes double room in a packet: with the limit of 250, only 125 of these bytes fit, so
    // 250 of them need two packets.
    write_file(path("fe"), std::string(250, '\xFE'));
    write_file(path("empty"), "");
    struct Case {
        std::vector<std::string> opts;
        std::vector<size_t> f600;
    };
    // Sizes of 0, 300 and a non-number all give the default of 250, while 100 is honoured even
    // with another option letter behind the digits: 600 bytes then make six packets.
    const Case cases[] = {
        {{}, {250, 250, 100}},       {{"-p0"}, {250, 250, 100}}, {{"-p300"}, {250, 250, 100}},
        {{"-pabc"}, {250, 250, 100}}, {{"-p100v"}, {100, 100, 100, 100, 100, 100}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.opts;
        for (const char* f : {"f600", "fe", "empty"}) args.push_back(f);
        start(args);
        std::vector<Sent> files = receive_all();
        EXPECT_EQ(line->wait_tool(), 0);
        ASSERT_EQ(files.size(), 3u);
        std::vector<size_t> lengths;
        for (const Bytes& p : files[0].packets) lengths.push_back(p.size());
        EXPECT_EQ(lengths, c.f600);
        EXPECT_EQ(files[0].all(), Bytes(600, 'a'));
        if (c.opts.empty()) {
            ASSERT_EQ(files[1].packets.size(), 2u);
            EXPECT_EQ(files[1].packets[0], Bytes(125, 0xFE));
            // An empty file still sends one data packet, with nothing in it.
            EXPECT_EQ(files[2].packets, std::vector<Bytes>{Bytes{}});
        }
    }
}

TEST_F(Velsend, HeadersAndNames) {
    ASSERT_EQ(mkdir(path("a").c_str(), 0700), 0);
    write_file(path("a/readme.txt"), std::string(999, 'r'));
    write_file(path("c:\\dir\\a.txt"), "x");
    write_file(path("ro"), "y");
    chmod(path("ro").c_str(), 0400);
    start({"a/readme.txt", "c:\\dir\\a.txt", "ro"});
    std::vector<Sent> files = receive_all();
    EXPECT_EQ(line->wait_tool(), 0);
    ASSERT_EQ(files.size(), 3u);
    // The directory is dropped at the slash. Backslashes and a drive letter are no separators
    // here, so the next name arrives whole.
    EXPECT_EQ(files[0].header, peer_header(false, true, "readme.txt", 999));
    EXPECT_EQ(files[1].name, "c:\\dir\\a.txt");
    // Root may write anything; the flag follows what this user may do.
    EXPECT_EQ(files[2].header[1], access(path("ro").c_str(), W_OK) == 0 ? 1 : 0);
}

TEST_F(Velsend, TextModeStopsAtControlZ) {
    const std::string disk = std::string("a\r\nb\r\n\x1A") + "more";
    write_file(path("t"), disk);
    start({"-t", "t"});
    std::vector<Sent> text = receive_all();
    EXPECT_EQ(line->wait_tool(), 0);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].all(), (Bytes{0x61, 0x0A, 0x62, 0x0A}));
    // The header gives the size on disk, 11 bytes, although only 4 are sent once the carriage
    // returns and everything from the Control-Z on are left out.
    EXPECT_EQ(text[0].header, peer_header(true, true, "t", static_cast<long>(disk.size())));

    start({"t"});
    std::vector<Sent> bin = receive_all();
    EXPECT_EQ(line->wait_tool(), 0);
    EXPECT_EQ(bin.at(0).all(), Bytes(disk.begin(), disk.end()));
}

TEST_F(Velsend, UnsendableArgumentsAreRefusedAndSkipped) {
    ASSERT_EQ(mkdir(path("adir").c_str(), 0700), 0);
    write_file(path("good"), "g");
    // A FIFO with no writer would block an open, and /dev/zero never ends:
    // both refused at once, without being opened.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    for (bool text : {false, true}) {
        start(text ? std::vector<std::string>{"-t", "adir", "missing", "fifo", "/dev/zero", "good"}
                   : std::vector<std::string>{"adir", "missing", "fifo", "/dev/zero", "good"});
        std::vector<Sent> files = receive_all();
        // Refused arguments do not spoil the exit status; the run still ends with 0.
        EXPECT_EQ(line->wait_tool(), 0);
        ASSERT_EQ(files.size(), 5u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(files[i].name, "<refused>") << i;
        EXPECT_EQ(files[4].name, "good");
        EXPECT_NE(line->tool_err().find("fifo: a special file"), std::string::npos) << line->tool_err();
        EXPECT_NE(line->tool_err().find("/dev/zero: a special file"), std::string::npos) << line->tool_err();
    }
    // After the loop this sees the messages of the last run, the one in text mode.
    EXPECT_NE(line->tool_err().find("adir: is a directory"), std::string::npos) << line->tool_err();
    EXPECT_NE(line->tool_err().find("missing: cannot examine"), std::string::npos) << line->tool_err();
}

TEST_F(Velsend, HostRefusalsAndAborts) {
    write_file(path("one"), std::string(300, '1'));
    write_file(path("two"), "2");
    // The header of the first file is refused with a text: shown, and the
    // second file goes.
    start({"one", "two"});
    // Only packet 0 is refused. Its header was already recorded by then, so "one" stays in the
    // list without data and "two" is at index 1.
    std::vector<Sent> files =
        receive_all([](const PeerPacket& p, int n) { return n == 0 && p.type == PKT_FILE ? PKT_REFUSE : PKT_ACK; });
    EXPECT_EQ(line->wait_tool(), 0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].all(), Bytes{'2'});
    EXPECT_NE(line->tool_err().find("refused by host"), std::string::npos);

    // An abort answer to a data packet ends velsend with 1 and no message.
    start({"one", "two"});
    files = receive_all([](const PeerPacket& p, int) { return p.type == PKT_DATA ? PKT_ABORT : PKT_ACK; });
    EXPECT_EQ(line->wait_tool(), 1);
    // A count of 1 shows that no header for "two" followed and that velsend sent no abort of its
    // own, which would have added an entry.
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(line->tool_err(), "");
}

TEST_F(Velsend, GreetingMustBeAnAcknowledgement) {
    write_file(path("f"), "f");
    // Started by hand because start() would answer the greeting with an acknowledgement.
    line->start_tool("velsend", {"f"}, dir);
    ASSERT_EQ(host().receive(10000).type, PKT_ACK);
    host().send(PKT_REFUSE);
    EXPECT_EQ(line->wait_tool(), 1);
    EXPECT_NE(line->tool_err().find("did not answer the greeting"), std::string::npos) << line->tool_err();
}

TEST_F(Velsend, SequenceRunsOnAcrossFiles) {
    write_file(path("a"), std::string(500, 'a'));
    write_file(path("b"), "b");
    start({"a", "b"});
    std::vector<Sent> files = receive_all();
    EXPECT_EQ(line->wait_tool(), 0);
    ASSERT_EQ(files.size(), 2u);
    // 500 bytes make two packets, numbered from 1; the next file goes on with 3 instead of
    // starting over.
    EXPECT_EQ(files[0].seqs, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(files[1].seqs, (std::vector<uint8_t>{3}));
}

TEST_F(Velsend, ReadErrorAbortsInsteadOfEndingTheFile) {
    // Reading this process's own memory at offset 0 fails with EIO.
    start({"/proc/self/mem"});
    std::vector<Sent> files = receive_all();
    EXPECT_EQ(line->wait_tool(), 1);
    ASSERT_FALSE(files.empty());
    // Looks at the last entry because the file's header may have come before the abort.
    EXPECT_EQ(files.back().name, "<abort>");
    EXPECT_NE(line->tool_err().find("read error"), std::string::npos) << line->tool_err();
}

TEST_F(Velsend, InterruptRequestAbortsInTheDataLoop) {
    write_file(path("f"), std::string(1000, 'f'));
    start({"f"});
    // A request while the header waits for its answer ends the wait at once.
    ASSERT_EQ(host().receive().type, PKT_FILE);
    kill(line->tool, SIGINT);
    EXPECT_EQ(host().receive().type, PKT_ABORT);
    EXPECT_EQ(line->wait_tool(), 1);
}

}  // namespace
