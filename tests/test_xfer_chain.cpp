// The whole road of a transfer with real parts: velhost at the host end of a
// tcp line, the real driver, velterm's local-command handling in this
// process, and velrecv or velsend started by it. A relay between velhost and
// the line can drop, damage and repeat bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "console_fixture.h"
#include "fault_line.h"
#include "host/proto/proto.h"
#include "term/velterm.h"
#include "test_files.h"
#include "xfer_line.h"

namespace {

// The shown line's bytes through its emulation, as the line loop hands
// them over (a local-command request runs the command there): false when
// none are waiting.
bool feed_shown_line() {
    const uint8_t* bytes = nullptr;
    int n = host_buffered(&bytes);
    if (n == 0) {
        if (host_fill() != 1) return false;
        n = host_buffered(&bytes);
    }
    host_take(n);
    emu_feed(shown_emu(), bytes, static_cast<size_t>(n));
    return true;
}

// Throws away what the line still has (bytes of a broken exchange).
void drain_shown_line() {
    for (const uint8_t* bytes = nullptr;;) {
        if (const int n = host_buffered(&bytes); n > 0) host_take(n);
        else if (host_fill() != 1) return;
    }
}

// Sends files and commands between two scratch directories, host for velhost's side and pc for the
// other, and compares contents, modes and exit statuses afterwards. Chain::velhost forks the real
// program onto the host end of the line, then reads the driver's side byte by byte; each ESC [ v
// hands control to run_host_command, and the loop goes on until velhost ends. With a Relay,
// velhost gets one end of a socket pair instead, and a thread copies bytes between the pair and
// the line. Random contents and faults come from seeded generators, so a seed repeats its
// sequence.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Waits until a file of dir whose name begins with `prefix` has bytes (a
// receiver's temporary file: the transfer moves).
void wait_for_bytes_in(const std::string& dir, const std::string& prefix) {
    for (;;) {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            std::error_code ec;
            if (e.path().filename().string().rfind(prefix, 0) == 0 && e.file_size(ec) > 0 && !ec) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Bytes between velhost and the line, with faults at set rates
// (fault_line.h, the benchmark's faulty line too) once the local-command
// request has passed unharmed.
struct Relay {
    // Per byte: dropped, damaged (a random change), repeated, one bit
    // flipped, and two bits flipped a few bytes apart.
    double drop = 0, damage = 0, repeat = 0, flip = 0, pair = 0;
    int pace_us = 0;  // a pause after each piece relayed: a slow line
    unsigned seed = 1;
    int velhost_end = -1;
    // Counted by the relay thread; read it only after stop() has joined that thread.
    int faults = 0;

    void start(int line_fd) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        // This end becomes the child's stdin and stdout. Both ends are close-on-exec, but dup2
        // clears that flag on its copies, so velhost keeps just descriptors 0 and 1.
        velhost_end = sv[1];
        mine_ = sv[0];
        line_ = line_fd;
        // Started last, because run() uses mine_ and line_ from its first poll.
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        // Flag, join, close, in that order: closing first would pull the descriptors from under a
        // thread still polling them. The -1 values make the second call, from the destructor, do
        // nothing. line_ is borrowed and stays open.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (mine_ >= 0) close(mine_);
        if (velhost_end >= 0) close(velhost_end);
        mine_ = velhost_end = -1;
    }
    ~Relay() { stop(); }

private:
    void run() {
        const FaultRates rates{drop, repeat, damage, flip, pair};
        FaultRelayLines lines(rates, seed);
        std::string out;
        while (!stop_) {
            pollfd p[2] = {{mine_, POLLIN, 0}, {line_, POLLIN, 0}};
            if (poll(p, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0) return;
                lines.pass(i, buf, static_cast<size_t>(n), out);
                faults = lines.faults();
                if (pace_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pace_us));
                const int to = i == 0 ? line_ : mine_;
                size_t done = 0;
                while (done < out.size()) {
                    ssize_t w = write(to, out.data() + done, out.size() - done);
                    if (w <= 0) return;
                    done += static_cast<size_t>(w);
                }
            }
        }
    }
    int mine_ = -1, line_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Chain : public ::testing::Test {
protected:
    void SetUp() override {
        // The tools must not find a terminal to take over.
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        close(null_fd);
        line = XferLine::open();
        ASSERT_TRUE(line);
        console_headless_reset();
        term_emu_hooks_install();
        host_io_use_script(nullptr);
        vt.cur_driver = line->client.get();
        setenv("TMP", line->tmp.c_str(), 1);
        unsetenv("COMSPEC");
        setenv("SHELL", "/bin/sh", 1);
        pc = test_temp_dir();
        host = test_temp_dir();
    }
    void TearDown() override {
        if (line) host_buffer_drop(line->client.get(), 0);
        vt.cur_driver = nullptr;
    }

    // Runs velhost in the host directory and serves its local-command
    // requests as velterm does; velhost's exit status.
    // beside: run in a thread of its own with velhost's pid while it runs.
    int velhost(const std::vector<std::string>& args, Relay* relay = nullptr, int timeout_s = 60,
                std::function<void(pid_t)> beside = nullptr) {
        int fd = line->host.fd;
        if (relay) {
            relay->start(line->host.fd);
            fd = relay->velhost_end;
        }
        const std::string exe = build_path("bin/velhost");
        // velterm's started programs run in its own directory.
        if (chdir(pc.c_str()) != 0) ADD_FAILURE() << "no PC directory";
        err_path = host + "/velhost.err";
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fd, 0);
            dup2(fd, 1);
            int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(e, 2);
            if (chdir(host.c_str()) != 0) _exit(97);
            // The stand-in for velterm reads a classic line's requests.
            setenv("VELOR_PROFILE", "classic", 1);
            std::vector<char*> argv{const_cast<char*>("velhost")};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(98);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        // From a thread of its own: the local command blocks this one.
        std::thread interrupter;
        if (beside) interrupter = std::thread([pid, beside] { beside(pid); });
        int status = -1;
        for (;;) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                ADD_FAILURE() << "velhost did not end";
                break;
            }
            if (!feed_shown_line()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (interrupter.joinable()) interrupter.join();
        if (relay) relay->stop();
        return status;
    }
    std::string velhost_err() { return read_file(err_path); }

    std::unique_ptr<XferLine> line;
    std::string pc, host, err_path;
};

TEST_F(Chain, PutAndGetKeepEveryByte) {
    const std::string files[][2] = {
        {"bytes.bin", every_byte(4)}, {"empty", ""}, {"big.bin", random_bytes(100000, 7)}, {"text.txt", "one\ntwo\r\n"}};
    std::vector<std::string> args{"put", "-d", pc};
    for (const auto& f : files) {
        write_file(host + "/" + f[0], f[1]);
        args.push_back(f[0]);
    }
    ASSERT_EQ(velhost(args), 0) << velhost_err();
    for (const auto& f : files) {
        EXPECT_EQ(read_file(pc + "/" + f[0]), f[1]) << f[0];
        // The report says where each file went on the PC.
        EXPECT_NE(velhost_err().find(", to " + pc + "/" + f[0] + " on the PC"), std::string::npos) << velhost_err();
    }

    // And back, into a fresh host directory.
    host = test_temp_dir();
    std::vector<std::string> get{"get"};
    for (const auto& f : files) get.push_back(f[0]);
    ASSERT_EQ(velhost(get), 0) << velhost_err();
    for (const auto& f : files) EXPECT_EQ(read_file(host + "/" + f[0]), f[1]) << f[0];
}

// Copies take the source's permissions under the umask, never more; the
// files they replace are replaced whole.
TEST_F(Chain, PermissionsFollowTheSource) {
    const mode_t old_mask = umask(027);
    write_file(host + "/a", "a");
    chmod((host + "/a").c_str(), 0640);
    write_file(host + "/ro", "ro");
    chmod((host + "/ro").c_str(), 0444);
    write_file(pc + "/a", "an older a");
    ASSERT_EQ(velhost({"put", "-d", pc, "a", "ro"}), 0) << velhost_err();
    // Nobody agreed to replace the older a: it stays, the new one beside it.
    EXPECT_EQ(read_file(pc + "/a"), "an older a");
    EXPECT_EQ(read_file(pc + "/a.1"), "a");
    const std::pair<std::string, mode_t> want[] = {{pc + "/a.1", 0640}, {pc + "/ro", 0440}};
    for (const auto& [path, mode] : want) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
    write_file(pc + "/secret", "s");
    chmod((pc + "/secret").c_str(), 0600);
    host = test_temp_dir();
    ASSERT_EQ(velhost({"get", "secret"}), 0) << velhost_err();
    struct stat st {};
    ASSERT_EQ(stat((host + "/secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    umask(old_mask);
}

// Ctrl-C at the host ends a transfer on both ends at once: velhost waits
// for velrecv to stop, exits 1 with a message, and the PC keeps its older
// file; of the new one only what a resume takes up, under its own name.
TEST_F(Chain, InterruptAtTheHostEndsBothEnds) {
    const std::string big = random_bytes(40u << 20, 3);
    write_file(host + "/big", big);
    write_file(pc + "/big", "older");
    // Interrupted once velrecv has written some of it (a fixed moment
    // could come after the whole file on a fast line).
    EXPECT_EQ(velhost({"put", "-d", pc, "big"}, nullptr, 60, [&](pid_t pid) {
                  wait_for_bytes_in(pc, ".velrecv-");
                  kill(pid, SIGINT);
              }),
              1);
    // velrecv answered that it ended before velhost did.
    EXPECT_NE(velhost_err().find("cancelled; velrecv on the PC stopped"), std::string::npos) << velhost_err();
    EXPECT_TRUE(read_file(pc + "/big") == "older");
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(pc))
        if (e.path().filename().string().rfind(".velrecv-part.big", 0) != 0) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left";
    const std::string part = read_file(pc + "/.velrecv-part.big");
    EXPECT_TRUE(part == big.substr(0, part.size())) << "the part kept is not the file's beginning";
    EXPECT_LT(part.size(), big.size()) << "the transfer was not cut short";
}

TEST_F(Chain, TextModeBothWays) {
    write_file(host + "/t.txt", "a\nb\n");
    ASSERT_EQ(velhost({"put", "-t", "-d", pc, "t.txt"}), 0) << velhost_err();
    EXPECT_EQ(read_file(pc + "/t.txt"), "a\nb\n");
    // Text mode turns CR LF into LF and ends the file at the Ctrl-Z (0x1A), so "tail" must not
    // arrive.
    write_file(pc + "/dos.txt", "c\r\nd\r\n\x1Atail");
    host = test_temp_dir();
    ASSERT_EQ(velhost({"get", "-t", pc + "/dos.txt"}), 0) << velhost_err();
    EXPECT_EQ(read_file(host + "/dos.txt"), "c\nd\n");
}

TEST_F(Chain, GetFetchesAFileWhoseNameStartsWithADash) {
    write_file(pc + "/-dash", "dash");
    // The -- ends velhost's own options; the name must then also get past the option parsing of
    // the program started on the PC.
    ASSERT_EQ(velhost({"get", "--", "-dash"}), 0) << velhost_err();
    EXPECT_EQ(read_file(host + "/-dash"), "dash");
}

TEST_F(Chain, UnreadableFilesFailTheTransferOnly) {
    write_file(host + "/good", "good");
    // The missing file comes first, so the arrival of good proves that the transfer went on after
    // the failure, while the status still reports it.
    EXPECT_EQ(velhost({"put", "-d", pc, "missing", "good"}), 1);
    EXPECT_EQ(read_file(pc + "/good"), "good");
    EXPECT_NE(velhost_err().find("missing: No such file or directory"), std::string::npos) << velhost_err();

    write_file(pc + "/there", "there");
    host = test_temp_dir();
    EXPECT_EQ(velhost({"get", pc + "/absent", pc + "/there"}), 1);
    EXPECT_EQ(read_file(host + "/there"), "there");
    EXPECT_NE(velhost_err().find("could not be read on the PC"), std::string::npos) << velhost_err();

    // A destination that is no directory: velrecv gives up at once.
    write_file(host + "/good", "good");
    EXPECT_EQ(velhost({"put", "-d", pc + "/there", "good"}), 1);
    EXPECT_NE(velhost_err().find("velrecv on the PC gave up"), std::string::npos) << velhost_err();
}

TEST_F(Chain, RunGivesTheCommandsStatus) {
    // sh -c takes the single word as its script and ends with 0.
    EXPECT_EQ(velhost({"run", "/bin/sh", "-c", "exit"}), 0);
    EXPECT_EQ(velhost({"run", "false"}), 1);
    EXPECT_EQ(velhost({"run", "exit", "254"}), 254);  // through the interpreter
    // A missing program: the shell's retry reports it, whatever COMSPEC says.
    setenv("COMSPEC", "/no/such/shell", 1);
    // 127 is the shell's status for a command it cannot find.
    EXPECT_EQ(velhost({"run", "no-such-program"}), 127);
}

// Whatever the line does, velhost never reports success for a file that did
// not arrive as it was.
TEST_F(Chain, FaultyLineNeverYieldsWrongSuccess) {
    struct Case {
        const char* what;
        bool put;
        double drop, damage, repeat;
        const char* window;
    };
    const Case cases[] = {
        {"put, dropped bytes", true, 0.0005, 0, 0, "1"},
        {"put, all faults", true, 0.0003, 0.0005, 0.0005, "1"},
        {"put, all faults, 6 packets at once", true, 0.0003, 0.0005, 0.0005, "6"},
        {"put, all faults, 64 packets at once", true, 0.0003, 0.0005, 0.0005, "64"},
        {"get, all faults", false, 0.0003, 0.0005, 0.0005, "1"},
    };
    int successes = 0, runs = 0;
    for (const Case& c : cases) {
        for (unsigned seed : {11u, 12u}) {
            const std::string a = random_bytes(4000, seed), b = every_byte(4);
            Relay relay;
            relay.drop = c.drop;
            relay.damage = c.damage;
            relay.repeat = c.repeat;
            relay.seed = seed;
            int status;
            std::string out_dir;
            const auto t0 = std::chrono::steady_clock::now();
            if (c.put) {
                host = test_temp_dir();
                pc = test_temp_dir();
                write_file(host + "/a", a);
                write_file(host + "/b", b);
                status = velhost({"put", "-w", "0.3", "-W", c.window, "-d", pc, "a", "b"}, &relay, 120);
                out_dir = pc;
            } else {
                pc = test_temp_dir();
                host = test_temp_dir();
                write_file(pc + "/a", a);
                write_file(pc + "/b", b);
                status = velhost({"get", "-w", "0.3", "a", "b"}, &relay, 120);
                out_dir = host;
            }
            ++runs;
            if (status == 0) {
                ++successes;
                EXPECT_EQ(read_file(out_dir + "/a"), a) << c.what << " seed " << seed;
                EXPECT_EQ(read_file(out_dir + "/b"), b) << c.what << " seed " << seed;
            }
            fprintf(stderr, "%s, seed %u: %d faults, exit %d, %.1f s\n", c.what, seed, relay.faults, status,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (status != 0) fprintf(stderr, "%s", velhost_err().c_str());
            // A failed velrecv or velsend may leave the line with bytes of
            // the broken exchange.
            host_buffer_drop(line->client.get(), 0);
            drain_shown_line();
            for (PeerPacket p; (p = line->host.receive(50)).type != -1;) {
            }
        }
    }
    EXPECT_GT(successes, runs / 2) << "the faults are too many to tell anything";
}

// Between this system's own programs every transfer gets through a line
// that drops, repeats and damages bytes and flips single bits and pairs of
// bits (which a check byte of XOR lets through): damaged packets are sent
// again and the file arrives equal, at any window.
TEST_F(Chain, OwnProgramsGetThroughAFaultyLine) {
    struct Case {
        bool put;
        const char* window;
        unsigned seed;
    };
    const Case cases[] = {
        {true, "1", 21},  {true, "8", 22},  {true, "64", 23},  {true, "512", 27},
        {false, "1", 24}, {false, "8", 25}, {false, "64", 26}, {false, "512", 28},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.put ? "put" : "get") + ", window " + c.window;
        const std::string a = random_bytes(96 * 1024, c.seed);
        Relay relay;
        relay.drop = relay.repeat = relay.damage = relay.flip = relay.pair = 1e-4;
        relay.seed = c.seed;
        host = test_temp_dir();
        pc = test_temp_dir();
        int status;
        std::string got;
        if (c.put) {
            write_file(host + "/a", a);
            status = velhost({"put", "-w", "0.5", "-W", c.window, "-d", pc, "a"}, &relay, 120);
            got = read_file(pc + "/a");
        } else {
            write_file(pc + "/a", a);
            status = velhost({"get", "-w", "0.5", "-W", c.window, pc + "/a"}, &relay, 120);
            got = read_file(host + "/a");
        }
        EXPECT_GT(relay.faults, 0) << what;
        EXPECT_EQ(status, 0) << what << ": " << velhost_err();
        EXPECT_TRUE(got == a) << what << ": the file differs";
        host_buffer_drop(line->client.get(), 0);
        drain_shown_line();
        for (PeerPacket p; (p = line->host.receive(50)).type != -1;) {
        }
    }
}

// A put or get that ends early keeps what arrived checked beside the
// target; the next transfer of the same file goes on from there and the
// file is whole.
TEST_F(Chain, AnInterruptedPutOrGetResumes) {
    for (const bool put : {true, false}) {
        SCOPED_TRACE(put ? "put" : "get");
        host = test_temp_dir();
        pc = test_temp_dir();
        const std::string a = random_bytes(4 << 20, put ? 31 : 32);
        const std::string from = put ? host : pc, to = put ? pc : host;
        write_file(from + "/a", a);
        const std::string part = to + (put ? "/.velrecv-part.a" : "/.velhost-part.a");
        const std::vector<std::string> args =
            put ? std::vector<std::string>{"put", "-d", pc, "a"} : std::vector<std::string>{"get", pc + "/a"};
        Relay slow;
        slow.pace_us = 3000;
        // Interrupted once the receiver has written some of the file: the
        // slow line is then still moving the rest.
        EXPECT_EQ(velhost(args, &slow, 60, [&](pid_t pid) {
                      wait_for_bytes_in(to, put ? ".velrecv-" : ".velhost-");
                      kill(pid, SIGINT);
                  }),
                  1);
        ASSERT_TRUE(std::filesystem::exists(part)) << velhost_err();
        EXPECT_TRUE(std::filesystem::exists(part + ".info"));
        EXPECT_FALSE(std::filesystem::exists(to + "/a"));
        const auto kept = std::filesystem::file_size(part);
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, a.size());
        host_buffer_drop(line->client.get(), 0);
        drain_shown_line();
        for (PeerPacket p; (p = line->host.receive(200)).type != -1;) {
        }
        EXPECT_EQ(velhost(args), 0) << velhost_err();
        EXPECT_TRUE(read_file(to + "/a") == a) << "the resumed file differs";
        EXPECT_NE(velhost_err().find("resumed after " + std::to_string(kept)), std::string::npos) << velhost_err();
        EXPECT_FALSE(std::filesystem::exists(part));
        EXPECT_FALSE(std::filesystem::exists(part + ".info"));
    }
}

// velhost killed in the middle of a get: the shell that reads the line
// then (here the test, printing what a shell prints) gets from velsend only
// frames in which no byte is one a shell acts on, at most a window and a
// round of resends; velsend stops at the shell's text and velterm sends no
// reply after it.
TEST_F(Chain, AGetWhoseHostIsKilledLeavesTheShellNothingToRun) {
    const std::string a = random_bytes(64 << 20, 41);
    write_file(pc + "/a", a);
    const std::string mark = "<velterm after the tool>";
    std::string shell;  // what the shell read after velhost's death
    std::thread shell_reader;
    const int status = velhost({"get", pc + "/a"}, nullptr, 120, [&](pid_t pid) {
        // The transfer is moving once velhost has written some of the file.
        wait_for_bytes_in(host, ".velhost-");
        kill(pid, SIGKILL);
        shell_reader = std::thread([&] {
            const std::string killed = "Killed\r\n$ ";
            if (write(line->host.fd, killed.data(), killed.size()) != static_cast<ssize_t>(killed.size()))
                ADD_FAILURE() << "the shell's text was not written";
            while (shell.size() < mark.size() || shell.compare(shell.size() - mark.size(), mark.size(), mark) != 0) {
                const int b = line->host.get(60000);
                if (b < 0) {
                    ADD_FAILURE() << "the mark never came";
                    return;
                }
                shell.push_back(static_cast<char>(b));
            }
            shell.resize(shell.size() - mark.size());
        });
    });
    EXPECT_EQ(status, 128 + SIGKILL);
    // velterm's own writes after the tool ended come after all it sent.
    host_write(mark.data(), mark.size());
    for (int i = 0; i < 1000 && host_out_fd(line->client.get()) >= 0; ++i) {
        host_out_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (shell_reader.joinable()) shell_reader.join();
    size_t acting = 0;
    for (unsigned char c : shell) acting += ((c & 0x7F) < 0x20 || (c & 0x7F) == 0x7F) ? 1 : 0;
    EXPECT_EQ(acting, 0u) << "of " << shell.size() << " bytes";
    EXPECT_LE(shell.size(), 2u * PROTO_WIDE_BYTES * 5 / 4 + 65536) << "more than a window and a round again";
    EXPECT_EQ(shell.find(std::string("\xFE\x01", 2)), std::string::npos) << "velterm's reply reached the shell";
    EXPECT_FALSE(std::filesystem::exists(host + "/a"));
}

}  // namespace
