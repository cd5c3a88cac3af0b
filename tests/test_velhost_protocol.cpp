// velhost against a scripted PC side: the test plays velterm and the transfer
// tool on the other end of velhost's standard input and output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frame_peer.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Velhost : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velor-velhost-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (peer.fd >= 0) close(peer.fd);
        if (slave >= 0) close(slave);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // env: "NAME=VALUE" set, "NAME" unset, after the classic line's default.
    // on_pty: velhost's line is a pseudo-terminal (its slave kept in
    // `slave`, to read what velhost left there), else a socket.
    void start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, bool on_pty = false) {
        int sv[2];
        if (on_pty) {
            ASSERT_EQ(openpty(&sv[0], &sv[1], nullptr, nullptr, nullptr), 0);
            slave = dup(sv[1]);
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        }
        std::string exe = std::string(VELOR_BUILD_DIR) + "/bin/velhost";
        std::string err = dir + "/stderr";
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(e, 2);
            if (chdir(dir.c_str()) != 0) _exit(99);
            // The stand-in for velterm reads a classic line's requests.
            setenv("VELOR_PROFILE", "classic", 1);
            for (const std::string& e : env) {
                const size_t eq = e.find('=');
                if (eq == std::string::npos) unsetenv(e.c_str());
                else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(98);
        }
        close(sv[1]);
        peer.fd = sv[0];
    }

    int wait_exit(int timeout_ms = 10000) {
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string err() { return read_file(dir + "/stderr"); }

    // The request as a tool of the protocol as it stands sees it: one that
    // asks for this system's own window and check (-w, -c; first with -P,
    // then without) ends at once with a usage error, and velhost must ask
    // again with fewer options until none are left.
    bool read_plain_request(std::string* command) {
        if (!peer.read_request(command)) return false;
        for (int asked = 0; command->find(" -w") != std::string::npos; ++asked) {
            if (command->find(" -c") == std::string::npos || asked > 1) return false;
            if ((command->find(" -P") != std::string::npos) != (asked == 0)) return false;
            peer.send_raw(link_reply_frame(1, 0));
            if (!peer.read_request(command)) return false;
        }
        return true;
    }

    // Plays velrecv: greets, acknowledges every header and data packet,
    // keeps what arrives per header name, and ends at PKT_END with the
    // given exit code. `drop` names data packets (by arrival count) whose
    // acknowledgement is withheld once.
    struct Received {
        std::vector<std::string> names;
        std::vector<std::string> contents;
        std::vector<int> seqs;
    };
    // after_reply: what the user typed, sent with the reply in one write.
    Received play_receiver(int exit_code, std::vector<int> drop = {}, std::vector<std::string> refuse = {},
                           const std::string& after_reply = "") {
        Received r;
        peer.send(PKT_ACK);
        int data_count = 0;
        uint8_t last = 0xFF;
        for (;;) {
            PeerPacket p = peer.receive(5000);
            if (p.type == PKT_FILE) {
                std::string name(reinterpret_cast<const char*>(p.data.data()) + 2);
                if (std::find(refuse.begin(), refuse.end(), name) != refuse.end()) {
                    peer.send_text(PKT_REFUSE, "not wanted");
                    continue;
                }
                r.names.push_back(name);
                r.contents.emplace_back();
                last = 0xFF;
                peer.send(PKT_ACK);
            } else if (p.type == PKT_DATA) {
                // As velrecv takes them: in order, repeats acknowledged
                // and dropped, gaps refused.
                ++data_count;
                r.seqs.push_back(p.seq);
                if (std::find(drop.begin(), drop.end(), data_count) != drop.end()) continue;  // lost
                if (last == 0xFF || p.seq == last + 1 || (last == 127 && p.seq == 1)) {
                    r.contents.back() += p.text();
                    last = p.seq;
                    peer.send(PKT_ACK);
                } else if (p.seq > last) {
                    peer.send(PKT_REFUSE);
                } else {
                    peer.send(PKT_ACK);
                }
            } else if (p.type == PKT_END) {
                Bytes reply = link_reply_frame(exit_code, 0);
                reply.insert(reply.end(), after_reply.begin(), after_reply.end());
                peer.send_raw(reply);
                return r;
            } else {
                ADD_FAILURE() << "unexpected packet " << p.type;
                return r;
            }
        }
    }

    std::string dir;
    pid_t pid = -1;
    int slave = -1;
    FramePeer peer;
};

TEST_F(Velhost, RunReportsTheCommandsStatus) {
    struct Case {
        Bytes reply;
        int exit;
    };
    const Case cases[] = {
        {link_reply_frame(0, 0), 0},
        {link_reply_frame(5, 0), 5},
        {link_reply_frame(0xFD, 0), 0xFD},  // unescaped data byte FDh
        {link_reply_frame(0xFE, 0), 0xFE},
        {link_reply_frame(-1, ENOENT), 127},
    };
    for (const Case& c : cases) {
        start({"run", "dir", "/w", "c:\\x"});
        std::string command;
        ASSERT_TRUE(read_plain_request(&command));
        EXPECT_EQ(command, "dir /w c:\\x");
        peer.send_raw(std::string("\xFE\x0B\xFD noise \xFE"));  // broken frames first
        peer.send_raw(c.reply);
        EXPECT_EQ(wait_exit(), c.exit);
        close(peer.fd);
        peer = FramePeer{};
    }
}

// velterm hands the host the keys typed during a transfer right after its
// reply (at once when the user types on): velhost, reading the reply in the
// same read as them, leaves them on its terminal for the shell.
TEST_F(Velhost, KeysAfterTheReplyStayForTheShell) {
    const std::string keys = "typed on\n";
    for (const bool put : {false, true}) {
        SCOPED_TRACE(put ? "put" : "run");
        write_file(dir + "/f.txt", "file\n");
        if (put) start({"put", "f.txt"}, {}, true);
        else start({"run", "prog"}, {}, true);
        std::string command;
        ASSERT_TRUE(read_plain_request(&command));
        if (put) {
            play_receiver(0, {}, {}, keys);
        } else {
            Bytes reply = link_reply_frame(0, 0);
            reply.insert(reply.end(), keys.begin(), keys.end());
            peer.send_raw(reply);
        }
        EXPECT_EQ(wait_exit(), 0) << err();
        // The terminal is back in its line mode: the keys are one line.
        pollfd p{slave, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        char buf[64] = {};
        EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(0, read(slave, buf, sizeof buf)))), keys);
        close(peer.fd);
        peer = FramePeer{};
        close(slave);
        slave = -1;
    }
}

TEST_F(Velhost, RunRefusesWhatVeltermCannotRun) {
    const std::vector<std::vector<std::string>> cases = {
        {"run", "two words"},
        {"run", std::string(130, 'x')},
        {"run", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r"},
    };
    for (const auto& args : cases) {
        start(args);
        EXPECT_EQ(wait_exit(), 2);
        EXPECT_EQ(peer.get(100), -1) << "nothing may reach the line";
        close(peer.fd);
        peer = FramePeer{};
    }
}

TEST_F(Velhost, ARefusalByPolicySaysSoOnTheHost) {
    start({"run", "ls"});
    std::string command;
    ASSERT_TRUE(peer.read_request(&command));
    peer.send_raw(link_reply_frame(-1, EPERM));
    EXPECT_EQ(wait_exit(), 127);
    EXPECT_NE(err().find("the PC refused to start"), std::string::npos) << err();
    EXPECT_NE(err().find("commands="), std::string::npos) << err();
}

TEST_F(Velhost, StatusSendsTheMessageSequence) {
    start({"status", "hello there"});
    EXPECT_EQ(wait_exit(), 0);
    peer.get(1000);
    EXPECT_EQ(peer.raw, std::string("\x1b[whello there") + '\0');
}

// The request's form follows the line's profile: the driver's
// VELOR_PROFILE, else TERM (velterm's own description on a classic line);
// on an xterm line it is an APC string with the host's wait.
TEST_F(Velhost, RequestFormFollowsTheLinesProfile) {
    const std::string classic_run = std::string("\x1b[v/bin/true") + '\0';
    const std::string xterm_run = "\x1b_velor;command;60;/bin/true\x1b\\";
    struct Case {
        std::vector<std::string> env;
        std::string run, status;
    } cases[] = {
        {{}, classic_run, std::string("\x1b[wok") + '\0'},
        {{"VELOR_PROFILE=xterm", "TERM=velterm"}, xterm_run, "\x1b_velor;status;ok\x1b\\"},
        {{"VELOR_PROFILE", "TERM=xterm-256color"}, xterm_run, "\x1b_velor;status;ok\x1b\\"},
        {{"VELOR_PROFILE", "TERM"}, xterm_run, "\x1b_velor;status;ok\x1b\\"},
        {{"VELOR_PROFILE", "TERM=velterm"}, classic_run, std::string("\x1b[wok") + '\0'},
        {{"VELOR_PROFILE=other", "TERM=velterm-mono"}, classic_run, std::string("\x1b[wok") + '\0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "classic" : c.env[0] + " " + c.env[1]);
        start({"status", "ok"}, c.env);
        EXPECT_EQ(wait_exit(), 0);
        peer.get(1000);
        EXPECT_EQ(peer.raw, c.status);
        close(peer.fd);
        peer = FramePeer{};

        start({"run", "/bin/true"}, c.env);
        std::string got;
        while (got.size() < c.run.size()) {
            const int b = peer.get(5000);
            if (b < 0) break;
            got.push_back(static_cast<char>(b));
        }
        EXPECT_EQ(got, c.run);
        peer.send_raw(link_reply_frame(0, 0));
        EXPECT_EQ(wait_exit(), 0);
        close(peer.fd);
        peer = FramePeer{};
    }
}

TEST_F(Velhost, PutSendsEveryFileWhole) {
    const std::string bin = every_byte(3);
    write_file(dir + "/all.bin", bin);
    write_file(dir + "/empty", "");
    start({"put", "-w", "1", "-W", "1", "-d", "c:\\in", dir + "/all.bin", "empty"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    EXPECT_EQ(command, "velrecv -d c:\\in");
    // One packet at a time; the second data packet is lost once: it comes
    // again with the same number.
    Received r = play_receiver(0, {2});
    EXPECT_EQ(wait_exit(), 0) << err();
    ASSERT_EQ(r.names, (std::vector<std::string>{"all.bin", "empty"}));
    EXPECT_EQ(r.contents[0], bin);
    EXPECT_EQ(r.contents[1], "");
    ASSERT_GE(r.seqs.size(), 3u);
    EXPECT_EQ(r.seqs[0], 1);
    EXPECT_EQ(r.seqs[1], 2);
    EXPECT_EQ(r.seqs[2], 2);
    EXPECT_NE(err().find("every file arrived"), std::string::npos);
}

TEST_F(Velhost, PutWindowRecoversLostPackets) {
    const std::string big = every_byte(60);  // 15360 bytes, some 70 packets
    write_file(dir + "/big", big);
    start({"put", "-w", "0.3", "-W", "8", "big"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    // Lost: the first of the file, one inside a window, the one numbered 1
    // after the wrap is not reached; several in a row.
    Received r = play_receiver(0, {1, 5, 20, 21, 22});
    EXPECT_EQ(wait_exit(), 0) << err();
    ASSERT_EQ(r.contents.size(), 1u);
    EXPECT_EQ(r.contents[0], big);
}

TEST_F(Velhost, PutWindowWaitsAtTheWrap) {
    // More than 127 packets: number 1 goes again only alone.
    const std::string big = every_byte(150);
    write_file(dir + "/big", big);
    start({"put", "-w", "0.3", "-W", "8", "big"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    Received r = play_receiver(0, {128, 129});
    EXPECT_EQ(wait_exit(), 0) << err();
    EXPECT_EQ(r.contents.at(0), big);
}

TEST_F(Velhost, PutReportsRefusalsAndFailures) {
    write_file(dir + "/a", "aaa");
    write_file(dir + "/b", "bbb");
    start({"put", "-w", "1", "a", "missing", "b"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    EXPECT_EQ(command, "velrecv -d .");
    Received r = play_receiver(0, {}, {"a"});
    EXPECT_EQ(wait_exit(), 1);
    EXPECT_EQ(r.names, std::vector<std::string>{"b"});
    EXPECT_EQ(r.contents[0], "bbb");
    EXPECT_NE(err().find("a: refused by the PC: not wanted"), std::string::npos) << err();
    EXPECT_NE(err().find("missing: No such file or directory"), std::string::npos) << err();
}

TEST_F(Velhost, PutFailsWhenThePcSideFails) {
    write_file(dir + "/a", "aaa");
    // The receiver stored nothing it acknowledged: exit code 1 at the end.
    start({"put", "-w", "1", "a"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    play_receiver(1);
    EXPECT_EQ(wait_exit(), 1);

    close(peer.fd);
    peer = FramePeer{};
    // The receiver gives up before its greeting (destination no directory).
    start({"put", "-w", "1", "a"});
    ASSERT_TRUE(read_plain_request(&command));
    peer.send_text(PKT_ABORT, "c:\\x: not a directory");
    peer.send_raw(link_reply_frame(1, 0));
    EXPECT_EQ(wait_exit(), 1);
    EXPECT_NE(err().find("not a directory"), std::string::npos) << err();
}

TEST_F(Velhost, PutGivesUpOnASilentPc) {
    write_file(dir + "/a", "aaa");
    start({"put", "-w", "1", "a"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    peer.send(PKT_ACK);
    // Header sent four times, never answered.
    int headers = 0;
    for (PeerPacket p; (p = peer.receive(2500)).type != -1;) {
        if (p.type == PKT_FILE) ++headers;
        if (p.type == PKT_END) break;
    }
    EXPECT_EQ(headers, 4);
    EXPECT_EQ(wait_exit(20000), 1);
}

// Plays velsend for a get: greeting, then the given packets in order, each
// answered before the next; the answers are returned.
class VelhostGet : public Velhost {
protected:
    std::vector<int> play(const std::vector<std::pair<uint8_t, Bytes>>& packets, int exit_code,
                          uint8_t first_seq = 1) {
        std::vector<int> answers;
        peer.send(PKT_ACK);
        EXPECT_EQ(peer.receive().type, PKT_ACK);
        uint8_t seq = first_seq;
        for (const auto& [type, data] : packets) {
            peer.send(type, type == PKT_DATA ? seq++ : 0, data);
            answers.push_back(peer.receive().type);
        }
        peer.send_raw(link_reply_frame(exit_code, 0));
        return answers;
    }
};

TEST_F(VelhostGet, StoresFilesUnderTheirNames) {
    const std::string bin = every_byte(2);
    start({"get", "-t", "-v", "c:\\a.bin", "b.txt"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    EXPECT_EQ(command, "velsend -t -v c:\\a.bin b.txt");
    std::vector<std::pair<uint8_t, Bytes>> packets;
    packets.push_back({PKT_FILE, peer_header(false, true, "a.bin", 512)});
    packets.push_back({PKT_FILE, peer_header(false, true, "a.bin", 512)});  // a resend of the header
    for (size_t at = 0; at < bin.size(); at += 200)
        packets.push_back({PKT_DATA, Bytes(bin.begin() + at, bin.begin() + std::min(bin.size(), at + 200))});
    packets.push_back({PKT_FILE, peer_header(true, true, "b.txt", 99)});
    packets.push_back({PKT_DATA, Bytes{'x', '\n'}});
    std::vector<int> answers = play(packets, 0);
    EXPECT_EQ(answers, std::vector<int>(7, PKT_ACK));
    EXPECT_EQ(wait_exit(), 0) << err();
    EXPECT_EQ(read_file(dir + "/a.bin"), bin);
    EXPECT_EQ(read_file(dir + "/b.txt"), "x\n");
}

TEST_F(VelhostGet, ANameWithADashIsAFileForVelsend) {
    start({"get", "--", "-dash"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    EXPECT_EQ(command, "velsend -- -dash");
    std::vector<int> answers = play({{PKT_FILE, peer_header(false, true, "-dash", 2)}, {PKT_DATA, Bytes{'o', 'k'}}}, 0);
    EXPECT_EQ(wait_exit(), 0) << err();
    EXPECT_EQ(read_file(dir + "/-dash"), "ok");
}

TEST_F(VelhostGet, RepeatsAreAcknowledgedAndWrittenOnce) {
    start({"get", "f"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    peer.send(PKT_ACK);
    EXPECT_EQ(peer.receive().type, PKT_ACK);
    peer.send(PKT_FILE, 0, peer_header(false, true, "f", 4));
    EXPECT_EQ(peer.receive().type, PKT_ACK);
    const std::pair<uint8_t, const char*> data[] = {{126, "a"}, {127, "b"}, {127, "b"}, {1, "c"}, {2, "d"}};
    for (const auto& [seq, text] : data) {
        peer.send(PKT_DATA, seq, Bytes{static_cast<uint8_t>(text[0])});
        EXPECT_EQ(peer.receive().type, PKT_ACK) << int(seq);
    }
    peer.send_raw(link_reply_frame(0, 0));
    EXPECT_EQ(wait_exit(), 0) << err();
    EXPECT_EQ(read_file(dir + "/f"), "abcd");
}

TEST_F(VelhostGet, AStaleRetryRequestLeavesNoSpareAcknowledgement) {
    // velsend, slow to send, reads velhost's retry request only after its
    // next packet went out, and sends that packet again. One answer only:
    // a second would be taken for the answer to the packet after it.
    start({"get", "-t", "-w", "0.6", "f"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    peer.send(PKT_ACK);
    ASSERT_EQ(peer.receive().type, PKT_ACK);
    peer.send(PKT_FILE, 0, peer_header(true, true, "f", 0));
    ASSERT_EQ(peer.receive().type, PKT_ACK);
    ASSERT_EQ(peer.receive(2000).type, PKT_RETRY);   // velhost tired of waiting
    peer.send(PKT_DATA, 1, Bytes{'a'});
    EXPECT_EQ(peer.receive().type, PKT_ACK);
    peer.send(PKT_DATA, 1, Bytes{'a'});               // the copy the request caused
    EXPECT_EQ(peer.receive(2000).type, PKT_RETRY);    // no answer to it, only the next request
    // Away from a retry request, a packet whose answer was lost is answered
    // again at once.
    peer.send(PKT_DATA, 2, Bytes{'b'});
    EXPECT_EQ(peer.receive().type, PKT_ACK);
    peer.send(PKT_DATA, 3, Bytes{'c'});
    EXPECT_EQ(peer.receive().type, PKT_ACK);
    peer.send(PKT_DATA, 3, Bytes{'c'});
    EXPECT_EQ(peer.receive().type, PKT_ACK);
    // Two refusals, the second a copy after a retry request: one answer.
    ASSERT_EQ(peer.receive(2000).type, PKT_RETRY);
    peer.send(PKT_REFUSE);
    EXPECT_EQ(peer.receive().type, PKT_ACK);
    peer.send(PKT_REFUSE);
    EXPECT_EQ(peer.receive(2000).type, PKT_RETRY);
    peer.send_raw(link_reply_frame(0, 0));
    EXPECT_EQ(wait_exit(), 1) << err();   // a file could not be read
    EXPECT_EQ(read_file(dir + "/f"), "abc");
    EXPECT_NE(err().find("f: received, 3 bytes"), std::string::npos) << err();
}

TEST_F(VelhostGet, RefusesNamesOutsideItsDirectory) {
    start({"get", "a", "b", "c", "d"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    std::vector<std::pair<uint8_t, Bytes>> packets;
    for (const char* name : {"../evil", "sub/x", "..", ""}) packets.push_back({PKT_FILE, peer_header(false, true, name, 1)});
    std::vector<int> answers = play(packets, 0);
    EXPECT_EQ(answers, std::vector<int>(4, PKT_REFUSE));
    EXPECT_EQ(wait_exit(), 1);
    EXPECT_NE(access((dir + "/../evil").c_str(), F_OK), 0);
}

TEST_F(VelhostGet, ASecondFileOfTheSameNameIsRefusedNotWrittenOver) {
    start({"get", "a\\x", "b\\x"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    std::vector<int> answers = play({{PKT_FILE, peer_header(false, true, "x", 2)}, {PKT_DATA, Bytes{'a', 'b'}},
                                     {PKT_FILE, peer_header(false, true, "x", 2)}},
                                    0);
    EXPECT_EQ(answers, (std::vector<int>{PKT_ACK, PKT_ACK, PKT_REFUSE}));
    EXPECT_EQ(wait_exit(), 1) << err();
    EXPECT_EQ(read_file(dir + "/x"), "ab");
    EXPECT_NE(err().find("x: a file of that name came already"), std::string::npos) << err();
}

TEST_F(VelhostGet, ShortOrFailedTransfersAreNoSuccess) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint8_t, Bytes>> packets;
        int exit_code;
    };
    const Case cases[] = {
        {"fewer bytes than announced", {{PKT_FILE, peer_header(false, true, "f", 10)}, {PKT_DATA, Bytes(5, 'x')}}, 0},
        {"the PC could not read a file", {{PKT_REFUSE, {}}}, 0},
        {"velsend failed", {{PKT_FILE, peer_header(false, true, "f", 1)}, {PKT_DATA, Bytes(1, 'x')}}, 1},
    };
    for (const Case& c : cases) {
        start({"get", "f"});
        std::string command;
        ASSERT_TRUE(read_plain_request(&command));
        play(c.packets, c.exit_code);
        EXPECT_EQ(wait_exit(), 1) << c.what;
        close(peer.fd);
        peer = FramePeer{};
    }

    // Packets 5 then 7: the gap is refused and the file is not whole.
    start({"get", "f"});
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    peer.send(PKT_ACK);
    EXPECT_EQ(peer.receive().type, PKT_ACK);
    peer.send(PKT_FILE, 0, peer_header(false, true, "f", 2));
    EXPECT_EQ(peer.receive().type, PKT_ACK);
    peer.send(PKT_DATA, 5, Bytes(1, 'x'));
    EXPECT_EQ(peer.receive().type, PKT_ACK);
    peer.send(PKT_DATA, 7, Bytes(1, 'y'));
    EXPECT_EQ(peer.receive().type, PKT_REFUSE);
    peer.send_raw(link_reply_frame(0, 0));
    EXPECT_EQ(wait_exit(), 1);
}

// A file of the same name on the host is replaced only with -o always;
// otherwise it stays and the new file takes the first free NAME.N, said
// in the report (-o ask without a terminal, where nobody can agree, acts
// so too). A directory, FIFO or device of the name is refused.
TEST_F(VelhostGet, AnExistingFileIsKeptUnlessReplacingWasAsked) {
    struct Case {
        std::vector<std::string> opts;
        std::vector<std::string> present;  // files of the names already here, "old" in each
        std::string stored;                // where the new bytes go ("" refused)
        std::string said;                  // in velhost's report
    };
    const Case cases[] = {
        {{}, {"a"}, "a.1", "a exists and is kept; the new file is stored as a.1"},
        {{"-o", "never"}, {"a", "a.1"}, "a.2", "the new file is stored as a.2"},
        {{"-o", "ask"}, {"a"}, "a.1", "the new file is stored as a.1"},
        {{"-o", "always"}, {"a"}, "a", "a: received, 3 bytes"},
        {{}, {}, "a", "a: received, 3 bytes"},
        {{"-o", "always"}, {"fifo"}, "", "a special file of that name is here, refused"},
        {{}, {"dir"}, "", "a directory of that name is here, refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opts.empty() ? "default" : c.opts[1]);
        SCOPED_TRACE(c.present.empty() ? "nothing there" : c.present.back());
        for (const char* f : {"a", "a.1", "a.2"}) unlink((dir + "/" + f).c_str());
        rmdir((dir + "/a").c_str());
        for (const std::string& f : c.present) {
            if (f == "fifo") ASSERT_EQ(mkfifo((dir + "/a").c_str(), 0600), 0);
            else if (f == "dir") ASSERT_EQ(mkdir((dir + "/a").c_str(), 0700), 0);
            else write_file(dir + "/" + f, "old");
        }
        std::vector<std::string> args{"get"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.push_back("a");
        start(args);
        std::string command;
        ASSERT_TRUE(read_plain_request(&command));
        const std::vector<int> answers =
            play({{PKT_FILE, peer_header(false, true, "a", 3)}, {PKT_DATA, Bytes{'n', 'e', 'w'}}}, 0);
        const int status = wait_exit();
        close(peer.fd);
        peer.fd = -1;
        EXPECT_NE(err().find(c.said), std::string::npos) << err();
        if (c.stored.empty()) {
            EXPECT_EQ(answers, (std::vector<int>{PKT_REFUSE, PKT_REFUSE}));
            EXPECT_EQ(status, 1);
            continue;
        }
        EXPECT_EQ(answers, (std::vector<int>{PKT_ACK, PKT_ACK}));
        EXPECT_EQ(status, 0) << err();
        EXPECT_EQ(read_file(dir + "/" + c.stored), "new");
        for (const std::string& f : c.present) {
            if (f == c.stored) continue;
            EXPECT_EQ(read_file(dir + "/" + f), "old") << f;
        }
    }
}

TEST_F(VelhostGet, OverwriteOptionValues) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"get", "-o", "maybe", "a"},
                                                 {"get", "-o"}, {"put", "-o", "always", "a"}}) {
        start(args);
        EXPECT_EQ(wait_exit(), 2);
        EXPECT_NE(err().find("usage: velhost"), std::string::npos) << err();
        close(peer.fd);
        peer.fd = -1;
    }
}

// -o ask at a terminal: before anything starts, each file of a name
// already here is asked about; r replaces it, n leaves it out of the
// request.
TEST_F(VelhostGet, AskAtTheTerminalReplacesOrLeavesOut) {
    write_file(dir + "/a", "old");
    write_file(dir + "/b", "old");
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string exe = std::string(VELOR_BUILD_DIR) + "/bin/velhost";
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
        if (chdir(dir.c_str()) != 0) _exit(99);
        setenv("VELOR_PROFILE", "classic", 1);
        execl(exe.c_str(), exe.c_str(), "get", "-o", "ask", "a", "b", static_cast<char*>(nullptr));
        _exit(98);
    }
    close(slave);
    peer.fd = master;
    // Each question is answered as it comes: r for a, n for b.
    for (const char* answer : {"r\n", "n\n"}) {
        std::string seen;
        while (seen.find("[k] ") == std::string::npos) {
            const int b = peer.get(10000);
            ASSERT_GE(b, 0) << seen;
            seen.push_back(static_cast<char>(b));
        }
        peer.send_raw(std::string(answer));
    }
    std::string command;
    ASSERT_TRUE(read_plain_request(&command));
    EXPECT_EQ(command, "velsend a") << "b is left out";
    const std::vector<int> answers =
        play({{PKT_FILE, peer_header(false, true, "a", 3)}, {PKT_DATA, Bytes{'n', 'e', 'w'}}}, 0);
    EXPECT_EQ(answers, (std::vector<int>{PKT_ACK, PKT_ACK}));
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(read_file(dir + "/a"), "new");
    EXPECT_EQ(read_file(dir + "/b"), "old");
    EXPECT_FALSE(access((dir + "/a.1").c_str(), F_OK) == 0);
}

}  // namespace
