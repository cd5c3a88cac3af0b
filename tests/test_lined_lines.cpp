// The line kinds of a real veldrv: the pty line's environment and hang-up,
// a full ring that holds the program back, tcp and telnet lines against
// local listeners, dialled lines, serial lines on a pseudo-terminal, and a
// daemon that keeps serving while a line is slow.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "driver.h"
#include "driver_fixture.h"
#include "test_clock.h"
#include "drv_errors.h"
#include "run_program.h"

namespace {

// A TCP listener on 127.0.0.1 at a port of the system's choosing.
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(int backlog = 4) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, backlog);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    int accept_one(int timeout_ms = 5000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// Reads from a socket until `n` bytes came or time ran out.
std::string recv_n(int fd, size_t n, int timeout_ms = 5000) {
    std::string got;
    int64_t end = now_ms() + timeout_ms;
    while (got.size() < n && now_ms() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(end - now_ms())) != 1) break;
        char buf[4096];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// The profile decides the program's terminal: TERM, the erase character
// (what Backspace sends) and the locale of the line's character set.
TEST(LinedPty, ProfileSetsTermEraseAndLocale) {
    struct Case {
        const char* options;
        const char* want_term;
        const char* want_erase;
        const char* want_lang;
    } cases[] = {
        {"", "T=velterm", "E=^H", "L=C "},
        {"profile=xterm ", "T=xterm", "E=^?", "L=C.UTF-8 "},
        {"profile=xterm charset=ISO-8859-1 ", "T=xterm", "E=^?", "L=C "},
        {"charset=UTF-8 ", "T=velterm", "E=^H", "L=C.UTF-8 "},
        {"profile=xterm charset=utf8 ", "T=xterm", "E=^?", "L=C.UTF-8 "},
    };
    for (const auto& c : cases) {
        auto b = bound_driver_start(std::string("line env ") + c.options +
                              "pty /bin/sh -c 'echo \"T=$TERM E=$(stty -a | tr \";\" \"\\\\n\" | "
                              "sed -n \"s/^ *erase = //p\") L=$LANG \"; sleep 5'\n");
        ASSERT_TRUE(b.d);
        ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
        const std::string out = read_line_until(*b.d, 0, "\r\n");
        EXPECT_NE(out.find(c.want_term), std::string::npos) << c.options << out;
        EXPECT_NE(out.find(c.want_erase), std::string::npos) << c.options << out;
        EXPECT_NE(out.find(c.want_lang), std::string::npos) << c.options << out;
    }
}

TEST(LinedPty, ProgramRunsInTheTerminalsEnvironment) {
    std::string velor = test_temp_dir();
    setenv("VELOR", velor.c_str(), 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);  // must not reach the program
    setenv("LC_CTYPE", "en_US.UTF-8", 1);
    auto b = bound_driver_start(
        "line env pty /bin/sh -c 'echo \"T=$TERM I=$TERMINFO L=$LANG A=${LC_ALL-unset} C=${LC_CTYPE-unset} "
        "S=$(stty size) P=${PATH%%:*} D=$(cut -d\" \" -f6 /proc/$$/stat) M=$$ Y=$(tty)\"; sleep 5'\n"
        "line fds pty /bin/sh -c 'ls -1 /proc/self/fd | tr \"\\\\n\" \" \"'\n");
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    unsetenv("VELOR");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    std::string out = read_line_until(*b.d, 0, "\r\n");
    std::string bin = std::filesystem::canonical(build_path("bin")).string();
    EXPECT_NE(out.find("T=velterm "), std::string::npos) << out;
    EXPECT_NE(out.find("I=" + velor + "/terminfo "), std::string::npos) << out;
    EXPECT_NE(out.find("L=C A=unset C=unset "), std::string::npos) << out;
    EXPECT_NE(out.find("S=24 80 "), std::string::npos) << out;
    EXPECT_NE(out.find("P=" + bin + " "), std::string::npos) << out;
    EXPECT_NE(out.find("Y=/dev/pts/"), std::string::npos) << out;  // a controlling terminal
    // Its own session: the session id is its own pid.
    auto field = [&](const std::string& key) {
        size_t at = out.find(key);
        return at == std::string::npos ? std::string("?") : out.substr(at + 2, out.find(' ', at) - at - 2);
    };
    EXPECT_EQ(field("D="), field("M=")) << out;
    // Nothing of the driver's own leaks into the program: only the
    // terminal (and ls's own directory handle).
    ASSERT_EQ(drv_connect(*b.d, 1).ax, 0);
    EXPECT_EQ(read_line_until(*b.d, 1, "\x01"), "0 1 2 3 ");
}

TEST(LinedPty, TargetIsReadAtEachConnect) {
    auto b = bound_driver_start("line p pty /bin/echo first\n");
    ASSERT_TRUE(b.d);
    char* target = reinterpret_cast<char*>(drv_params(*b.d, 0) + DRV_TARGET_OFFSET);
    strcpy(target, "/bin/echo 'second one'");
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    bool ended = false;
    EXPECT_EQ(read_line_until(*b.d, 0, "\x01", 5000, &ended), "second one\r\n");
    EXPECT_TRUE(ended);
    EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    struct Case {
        const char* target;
        int16_t code;
    } cases[] = {{"/no/such/program", DRV_ERR_NO_PROGRAM},
                 {"no-such-program-anywhere", DRV_ERR_NO_PROGRAM},
                 {"'unterminated", DRV_ERR_BAD_TARGET},
                 {"", DRV_ERR_BAD_TARGET}};
    for (auto& c : cases) {
        strcpy(target, c.target);
        DrvResult r = drv_connect(*b.d, 0);
        EXPECT_NE(r.ax, 0) << c.target;
        EXPECT_EQ(r.bx, c.code) << c.target;
        EXPECT_EQ(drv_line(*b.d, 0)->state, LINE_FREE) << c.target;
    }
}

TEST(LinedPty, DisconnectHangsUpAndKillsWhatIgnoresIt) {
    // The meek one notes the hang-up in a file as it goes.
    const std::string hup = test_temp_dir() + "/hup";
    auto b = bound_driver_start(
        "line stubborn pty /bin/sh -c 'trap \"\" HUP; echo pid=$$; while :; do sleep 1; done'\n"
        "line meek pty /bin/sh -c 'trap \"echo >" + hup + "; exit 0\" HUP; echo pid=$$; while :; do sleep 1; done'\n");
    ASSERT_TRUE(b.d);
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(drv_connect(*b.d, i).ax, 0);
        std::string out = read_line_until(*b.d, i, "\r\n");
        ASSERT_EQ(out.rfind("pid=", 0), 0u) << out;
        pids[i] = atoi(out.c_str() + 4);
    }
    EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    // The grace period is not waited out in the call: what ignores the
    // hang-up still runs when it returns.
    EXPECT_FALSE(process_gone(pids[0]));
    EXPECT_EQ(drv_disconnect(*b.d, 1).ax, 0);
    EXPECT_EQ(drv_line(*b.d, 0)->state, LINE_FREE);
    // Gone and reaped (no zombie left): the meek one by the hang-up, the
    // other killed after the grace.
    auto gone = [](pid_t pid) {
        for (int i = 0; i < 1000 && !process_gone(pid); ++i) usleep(10000);
        return process_gone(pid);
    };
    EXPECT_TRUE(gone(pids[1]));
    EXPECT_EQ(access(hup.c_str(), F_OK), 0) << "the meek one had no hang-up";
    EXPECT_TRUE(gone(pids[0]));
    // The line can be connected again.
    ASSERT_EQ(drv_connect(*b.d, 1).ax, 0);
    EXPECT_EQ(read_line_until(*b.d, 1, "\r\n").rfind("pid=", 0), 0u);
}

TEST(LinedPty, FullRingHoldsTheProgramBackAndLosesNothing) {
    const int count = 700000;  // about 5 MB of output
    auto b = bound_driver_start("line flood spool=0 pty /bin/sh -c 'seq 1 " + std::to_string(count) + "; echo END'\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    // Not reading, and no spool: the program fills the ring and must then wait.
    LineEntry* e = drv_line(*b.d, 0);
    auto* ring = reinterpret_cast<RingHeader*>(b.d->base + reinterpret_cast<LineParamsHead*>(drv_params(*b.d, 0))->ring);
    for (int i = 0; i < 500 && !(__atomic_load_n(&ring->flags, __ATOMIC_ACQUIRE) & RING_STALLED); ++i) usleep(10000);
    ASSERT_TRUE(ring->flags & RING_STALLED);
    usleep(100000);  // and it stays held back
    EXPECT_EQ(e->counters[CTR_RECEIVED], static_cast<int32_t>(ring->size));
    std::string expect;
    for (int i = 1; i <= count; ++i) expect += std::to_string(i) + "\r\n";
    expect += "END\r\n";
    // Read in small pieces, pausing now and then.
    std::string got;
    got.reserve(expect.size());
    bool ended = false;
    int64_t end = now_ms() + 60000;
    int reads = 0;
    while (!ended && now_ms() < end) {
        char buf[1000];
        int16_t err = 0;
        int n = drv_read(*b.d, 0, buf, sizeof buf, &err);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
            if (++reads % 2000 == 0) usleep(20000);
            continue;
        }
        if (n == 0) {
            ended = true;
            break;
        }
        ASSERT_EQ(err, DRV_NOTHING_YET);
        if (drv_arm_wakeup(*b.d, 0)) continue;
        pollfd p{drv_wait_fd(*b.d), POLLIN, 0};
        poll(&p, 1, 1000);
        drv_take_wakeups(*b.d);
    }
    EXPECT_TRUE(ended);
    ASSERT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
    EXPECT_EQ(e->counters[CTR_RECEIVED], static_cast<int32_t>(expect.size()));
}

TEST(LinedPty, SocketReadsOfAFullRingLetTheProgramGoOn) {
    // A simple client that reads only through the socket must free a
    // stalled ring just as a reader of the shared ring does.
    auto b = bound_driver_start("line flood pty /bin/sh -c 'head -c 300000 /dev/zero | tr \"\\\\0\" x; echo END'\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    auto* ring = reinterpret_cast<RingHeader*>(b.d->base + reinterpret_cast<LineParamsHead*>(drv_params(*b.d, 0))->ring);
    for (int i = 0; i < 500 && !(__atomic_load_n(&ring->flags, __ATOMIC_ACQUIRE) & RING_STALLED); ++i) usleep(10000);
    ASSERT_TRUE(ring->flags & RING_STALLED);
    std::string got;
    EXPECT_TRUE(read_line_by_calls(*b.d, 0, got));
    EXPECT_EQ(got, std::string(300000, 'x') + "END\r\n");
}

TEST(LinedNet, TcpLineCarriesBytesUnchangedBothWays) {
    Listener host;
    auto b = bound_driver_start("line raw tcp 127.0.0.1:" + std::to_string(host.port) + "\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    int peer = host.accept_one();
    ASSERT_GE(peer, 0);
    const std::string to_host("a\xff\r\0b\n", 6), to_us("\xff\xfd\x18x\r\0y", 7);
    EXPECT_EQ(drv_write(*b.d, 0, to_host.data(), to_host.size()), 6);
    EXPECT_EQ(recv_n(peer, 6), to_host);
    ASSERT_EQ(write(peer, to_us.data(), to_us.size()), 7);
    EXPECT_EQ(read_line_until(*b.d, 0, "y"), to_us);
    // The host hangs up: what it sent first is still read, then the line is lost.
    ASSERT_EQ(write(peer, "bye", 3), 3);
    close(peer);
    bool ended = false;
    EXPECT_EQ(read_line_until(*b.d, 0, "\x01", 5000, &ended), "bye");
    EXPECT_TRUE(ended);
    EXPECT_EQ(drv_line(*b.d, 0)->state, LINE_CONNECTED);
    EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
}

TEST(LinedNet, RefusedConnectIsAnError) {
    int port;
    {
        Listener gone;
        port = gone.port;
    }
    auto b = bound_driver_start("line raw tcp 127.0.0.1:" + std::to_string(port) + "\n");
    ASSERT_TRUE(b.d);
    std::string why;
    DrvResult r = drv_connect(*b.d, 0, &why);
    EXPECT_NE(r.ax, 0);
    EXPECT_EQ(r.bx, DRV_ERR_REFUSED);
    // The words under the error name the host and port.
    EXPECT_EQ(why, "127.0.0.1:" + std::to_string(port) + ": Connection refused");
    EXPECT_EQ(drv_line(*b.d, 0)->state, LINE_FREE);
    EXPECT_EQ(drv_line(*b.d, 0)->counters[CTR_ERRORS], 1);
}

TEST(LinedNet, TelnetNegotiatesAndEscapes) {
    Listener host;
    auto b = bound_driver_start("line bbs telnet 127.0.0.1:" + std::to_string(host.port) + "\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    int peer = host.accept_one();
    ASSERT_GE(peer, 0);
    // DO NAWS, DO TTYPE, WILL ECHO, DO 99, WILL 99; then a TTYPE SEND
    // split across two sends, and data with IAC IAC and CR NUL.
    const std::string part1("\xff\xfd\x1f\xff\xfd\x18\xff\xfb\x01\xff\xfd\x63\xff\xfb\x63\xff\xfa\x18", 18);
    const std::string part2("\x01\xff\xf0hi\xff\xffx\r\0y", 11);
    ASSERT_EQ(write(peer, part1.data(), part1.size()), static_cast<ssize_t>(part1.size()));
    usleep(50000);
    ASSERT_EQ(write(peer, part2.data(), part2.size()), static_cast<ssize_t>(part2.size()));
    const std::string answers = std::string("\xff\xfb\x1f", 3) + std::string("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9) +
                                std::string("\xff\xfb\x18", 3) + std::string("\xff\xfd\x01", 3) +
                                std::string("\xff\xfc\x63", 3) + std::string("\xff\xfe\x63", 3) +
                                std::string("\xff\xfa\x18\x00", 4) + "VELTERM" + std::string("\xff\xf0", 2);
    EXPECT_EQ(recv_n(peer, answers.size()), answers);
    EXPECT_EQ(read_line_until(*b.d, 0, "y"), std::string("hi\xffx\ry", 6));
    // Asking again for what is agreed gets no answer (no negotiation loops).
    ASSERT_EQ(write(peer, "\xff\xfd\x1f\xff\xfb\x01", 6), 6);
    const std::string sent("a\xff" "b\rc\r\n", 7);
    EXPECT_EQ(drv_write(*b.d, 0, sent.data(), sent.size()), 7);
    EXPECT_EQ(recv_n(peer, 9), std::string("a\xff\xff" "b\r\0c\r\n", 9));
    close(peer);
}

TEST(LinedNet, TelnetAnnouncesTheProfilesTerminal) {
    for (const auto& [options, name] : {std::pair{"", "VELTERM"}, std::pair{"profile=xterm ", "XTERM"}}) {
        Listener host;
        auto b = bound_driver_start(std::string("line bbs ") + options + "telnet 127.0.0.1:" + std::to_string(host.port) + "\n");
        ASSERT_TRUE(b.d);
        ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
        int peer = host.accept_one();
        ASSERT_GE(peer, 0);
        const std::string ask("\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0", 9);
        ASSERT_EQ(write(peer, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
        const std::string want = std::string("\xff\xfb\x18", 3) + std::string("\xff\xfa\x18\x00", 4) + name +
                                 std::string("\xff\xf0", 2);
        EXPECT_EQ(recv_n(peer, want.size()), want) << options;
        close(peer);
    }
}

TEST(LinedNet, DialLineConnectsToItsDialText) {
    Listener host;
    auto b = bound_driver_start("flags dial\nline call dial\n");
    ASSERT_TRUE(b.d);
    struct Case {
        const char* text;
        int16_t code;
    } bad[] = {{"", DRV_ERR_BAD_DIAL}, {"   ", DRV_ERR_BAD_DIAL}, {"host:port", DRV_ERR_BAD_DIAL},
               {"127.0.0.1:0", DRV_ERR_BAD_DIAL}};
    for (auto& c : bad) {
        strcpy(drv_dial_text(*b.d, 0), c.text);
        DrvResult r = drv_connect(*b.d, 0);
        EXPECT_NE(r.ax, 0) << c.text;
        EXPECT_EQ(r.bx, c.code) << c.text;
    }
    std::string dial = "127.0.0.1:" + std::to_string(host.port);
    strcpy(drv_dial_text(*b.d, 0), dial.c_str());
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    int peer = host.accept_one();
    ASSERT_GE(peer, 0);
    // Not port 23: a raw line, the IAC goes as it is.
    EXPECT_EQ(drv_write(*b.d, 0, "\xff\r", 2), 2);
    EXPECT_EQ(recv_n(peer, 2), "\xff\r");
    close(peer);
}

TEST(LinedNet, HostNamesAreLookedUp) {
    Listener host;  // 127.0.0.1 only: a first address of ::1 is refused and the next one tried
    auto b = bound_driver_start("line named tcp localhost:" + std::to_string(host.port) +
                          "\nline nowhere telnet no-such-host.invalid:23\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    int peer = host.accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(drv_write(*b.d, 0, "n", 1), 1);
    EXPECT_EQ(recv_n(peer, 1), "n");
    close(peer);
    std::string why;
    DrvResult r = drv_connect(*b.d, 1, &why);
    EXPECT_NE(r.ax, 0);
    EXPECT_EQ(r.bx, DRV_ERR_NO_HOST);
    EXPECT_EQ(why, "no-such-host.invalid:23: host not found");
}

TEST(LinedNet, SlowConnectDoesNotHoldUpOtherClients) {
    // A listener whose queue is full drops new connection attempts: the
    // connect hangs as to a host that does not answer.
    Listener host(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(host.port));
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    usleep(100000);
    {
        // Make sure this system really leaves a connect hanging.
        int fd = fillers.back();
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 200) == 1) {
            for (int f : fillers) close(f);
            GTEST_SKIP() << "connects to a full listener complete here";
        }
    }
    auto b = bound_driver_start("line slow tcp 127.0.0.1:" + std::to_string(host.port) + "\nline other pty /bin/cat\n");
    ASSERT_TRUE(b.d);
    auto waiting = std::async(std::launch::async, [&] {
        auto c = drv_open(b.drv->vector);
        return c ? drv_connect(*c, 0) : DrvResult{-2, 0};
    });
    usleep(200000);
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Other lines and clients are served meanwhile: these calls are
    // answered while the first connect still hangs (a driver that waited
    // for it would answer them only after its time-out, that one first).
    EXPECT_EQ(drv_connect(*b.d, 1).ax, 0);
    EXPECT_EQ(drv_write(*b.d, 1, "x", 1), 1);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Connecting again while the first attempt runs is refused; a disconnect ends the attempt.
    EXPECT_EQ(drv_connect(*b.d, 0).bx, DRV_ERR_NOT_FREE);
    EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_NE(waiting.get().ax, 0);
    for (int f : fillers) close(f);
}

TEST(LinedPty, WriteToAProgramThatDoesNotReadWaitsWithoutBlockingOthers) {
    auto b = bound_driver_start("line deaf pty /bin/sh -c 'stty raw -echo; echo ok; exec sleep 60'\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    ASSERT_NE(read_line_until(*b.d, 0, "ok").find("ok"), std::string::npos);
    std::atomic<int> taken{0};
    std::atomic<bool> failed{false};
    auto writer = std::async(std::launch::async, [&] {
        auto c = drv_open(b.drv->vector);
        if (!c) return;
        std::string block(4096, 'z');
        for (int i = 0; i < 256; ++i) {  // 1 MiB: far more than a terminal buffers
            int n = drv_write(*c, 0, block.data(), block.size());
            if (n <= 0) {
                failed = true;
                return;
            }
            taken += n;
        }
    });
    // Wait until the writer is stuck.
    int last = -1;
    for (int i = 0; i < 100 && last != taken; ++i) {
        last = taken;
        usleep(50000);
    }
    EXPECT_LT(taken.load(), 256 * 4096);
    // Other calls are answered while the write waits: it is still waiting
    // when the answer comes.
    EXPECT_EQ(drv_call(*b.d, DRV_INFO, 0, 0).ax, 0);
    EXPECT_EQ(writer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Hanging the line up ends the waiting write with a failure.
    EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(failed);
}

TEST(LinedSerial, DeviceRunsRawAtItsBaudRate) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    setenv("VELOR_LOCK_DIR", test_temp_dir().c_str(), 1);
    auto b = bound_driver_start(std::string("line tty serial ") + name + " 115200\nline bad serial /dev/no-such-tty\n");
    ASSERT_TRUE(b.d);
    DrvResult r = drv_connect(*b.d, 1);
    EXPECT_NE(r.ax, 0);
    EXPECT_EQ(r.bx, DRV_ERR_DEVICE_MISSING);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(drv_write(*b.d, 0, "at\r\n\xff", 5), 5);
    EXPECT_EQ(recv_n(master, 5), "at\r\n\xff");
    ASSERT_EQ(write(master, "OK\r\n", 4), 4);
    EXPECT_EQ(read_line_until(*b.d, 0, "\n"), "OK\r\n");
    EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    close(slave);
    close(master);
}

// DRV_SIZE: the slot keeps the size for later connects and publishes it;
// a pty line's program hears of a new size (SIGWINCH, then `stty size`).
TEST(LinedSize, PtyLineTakesTheSizeAtConnectAndLater) {
    auto b = bound_driver_start(
        "line sh pty /bin/sh -c 'w() { echo W=$(stty size).; }; trap w WINCH; echo S=$(stty size).; "
        "while :; do sleep 5 & wait $!; done'\n");
    ASSERT_TRUE(b.d);
    int rows = 0, cols = 0;
    drv_line_size(*b.d, 0, &rows, &cols);
    EXPECT_EQ(rows, 24);
    EXPECT_EQ(cols, 80);
    ASSERT_EQ(drv_size(*b.d, 0, 30, 100).ax, 0);  // a free line keeps it for its connect
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    std::string first = read_line_until(*b.d, 0, ".");
    EXPECT_EQ(first.rfind("S=30 100.", 0), 0u) << first;
    ASSERT_EQ(drv_size(*b.d, 0, 47, 160).ax, 0);
    std::string got = read_line_until(*b.d, 0, "W=47 160.");
    EXPECT_NE(got.find("W=47 160."), std::string::npos) << got;
    drv_line_size(*b.d, 0, &rows, &cols);
    EXPECT_EQ(rows, 47);
    EXPECT_EQ(cols, 160);
    ProgramResult r = run_program(build_path("bin/veldrv"), {"list"});
    EXPECT_NE(r.out.find("connected  -       CP437      160x47    output            /bin/sh"), std::string::npos) << r.out;
    // Through a hang-up and a new connect the size stays the slot's.
    ASSERT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    std::string again = read_line_until(*b.d, 0, ".");
    EXPECT_EQ(again.rfind("S=47 160.", 0), 0u) << again;
    drv_line_size(*b.d, 0, &rows, &cols);
    EXPECT_EQ(rows, 47);
    EXPECT_EQ(cols, 160);
}

TEST(LinedSize, BadSizesAndLinesAreRefused) {
    auto b = bound_driver_start("line a pty /bin/sh -c 'sleep 60'\n");
    ASSERT_TRUE(b.d);
    struct Case {
        const char* what;
        std::string data;
        int16_t code;
    } cases[] = {
        {"no data", "", DRV_ERR_BAD_CALL},
        {"three bytes", std::string("\x18\x00\x50", 3), DRV_ERR_BAD_CALL},
        {"five bytes", std::string("\x18\x00\x50\x00\x00", 5), DRV_ERR_BAD_CALL},
        {"no rows", std::string("\x00\x00\x50\x00", 4), DRV_ERR_BAD_CALL},
        {"no columns", std::string("\x18\x00\x00\x00", 4), DRV_ERR_BAD_CALL},
        {"too many rows", std::string("\x01\x10\x50\x00", 4), DRV_ERR_BAD_CALL},
    };
    for (auto& c : cases) {
        DrvResult r = drv_call(*b.d, DRV_SIZE, 0, 0, c.data.data(), static_cast<uint16_t>(c.data.size()));
        EXPECT_EQ(r.ax, -1) << c.what;
        EXPECT_EQ(r.bx, c.code) << c.what;
    }
    DrvResult r = drv_call(*b.d, DRV_SIZE, 5, 0, "\x18\x00\x50\x00", 4);
    EXPECT_EQ(r.ax, -1);
    EXPECT_EQ(r.bx, DRV_ERR_BAD_LINE);
    // The binding refuses them before they go.
    EXPECT_EQ(drv_size(*b.d, 0, 0, 80).bx, DRV_ERR_BAD_CALL);
    EXPECT_EQ(drv_size(*b.d, 0, 24, LINE_MAX_SIZE + 1).bx, DRV_ERR_BAD_CALL);
    int rows = 0, cols = 0;
    drv_line_size(*b.d, 0, &rows, &cols);  // nothing refused was kept
    EXPECT_EQ(rows, 24);
    EXPECT_EQ(cols, 80);
    EXPECT_EQ(drv_size(*b.d, 0, LINE_MAX_SIZE, 1).ax, 0);
}

// Telnet: NAWS carries the line's size when agreed, a new size goes at
// once once it is, and before the host agrees nothing is sent.
TEST(LinedSize, TelnetSendsNawsWithTheSize) {
    Listener host;
    auto b = bound_driver_start("line bbs telnet 127.0.0.1:" + std::to_string(host.port) +
                                "\nline raw tcp 127.0.0.1:" + std::to_string(host.port) + "\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_size(*b.d, 0, 50, 200).ax, 0);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    int peer = host.accept_one();
    ASSERT_GE(peer, 0);
    // Not agreed yet: the new size is kept, nothing goes.
    ASSERT_EQ(drv_size(*b.d, 0, 60, 255).ax, 0);
    ASSERT_EQ(write(peer, "\xff\xfd\x1f", 3), 3);
    // 255 columns: the byte is doubled inside the subnegotiation.
    const std::string agreed = std::string("\xff\xfb\x1f", 3) + std::string("\xff\xfa\x1f\x00\xff\xff\x00\x3c\xff\xf0", 10);
    EXPECT_EQ(recv_n(peer, agreed.size()), agreed);
    ASSERT_EQ(drv_size(*b.d, 0, 43, 132).ax, 0);
    const std::string naws("\xff\xfa\x1f\x00\x84\x00\x2b\xff\xf0", 9);
    EXPECT_EQ(recv_n(peer, naws.size()), naws);
    // The same size again says nothing; data after it comes next.
    ASSERT_EQ(drv_size(*b.d, 0, 43, 132).ax, 0);
    EXPECT_EQ(drv_write(*b.d, 0, "x", 1), 1);
    EXPECT_EQ(recv_n(peer, 1), "x");
    close(peer);
    // A raw TCP line keeps the size and sends nothing of it.
    ASSERT_EQ(drv_connect(*b.d, 1).ax, 0);
    int raw = host.accept_one();
    ASSERT_GE(raw, 0);
    ASSERT_EQ(drv_size(*b.d, 1, 40, 120).ax, 0);
    EXPECT_EQ(drv_write(*b.d, 1, "y", 1), 1);
    EXPECT_EQ(recv_n(raw, 1), "y");
    int rows = 0, cols = 0;
    drv_line_size(*b.d, 1, &rows, &cols);
    EXPECT_EQ(rows, 40);
    EXPECT_EQ(cols, 120);
    close(raw);
}

}  // namespace
