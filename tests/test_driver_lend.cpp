// A pty line's terminal lent to a client (DRV_LEND) against a real veldrv:
// writes straight to the line, their order against the driver's queue and
// other clients' writes, and the lend's end (hang-up, an ended program, a
// fresh connect, another holder, a holder that goes).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "driver.h"
#include "driver_fixture.h"
#include "drv_errors.h"
#include "test_clock.h"
#include "test_files.h"

namespace {

// A line whose host writes what it reads into `sink`, raw, once the fifo
// `go` has been opened and closed: until then it reads nothing, so what
// the clients write piles up in the driver.
struct SinkLine {
    std::string dir = test_temp_dir();
    std::string sink = dir + "/sink";
    std::string go = dir + "/go";
    std::unique_ptr<TestDriver> drv;
    std::unique_ptr<Driver> d;
    void start(bool held) {
        ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
        drv = TestDriver::start("line sink pty /bin/sh -c 'stty raw -echo; printf raw; " +
                                std::string(held ? "cat " + go + " >/dev/null; " : "") + "exec cat > " + sink +
                                "'\n");
        ASSERT_TRUE(drv);
        d = drv_open(drv->vector);
        ASSERT_TRUE(d);
        ASSERT_EQ(drv_connect(*d, 0).ax, 0);
        ASSERT_NE(read_line_until(*d, 0, "raw", 60000).find("raw"), std::string::npos);
    }
    void release() {
        const int fd = open(go.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    LineStatus* status() { return drv_line_status(*d, 0); }
};

TEST(DriverLend, WritesGoStraightToThePtyAndAreCounted) {
    auto drv = TestDriver::start("line echo pty /bin/cat\nline idle pty /bin/cat\n");
    ASSERT_TRUE(drv);
    auto d = drv_open(drv->vector);
    auto w = drv_open(drv->vector);
    ASSERT_TRUE(d && w);
    DrvLend lend;
    int16_t err = 0;
    // A free line lends nothing.
    EXPECT_FALSE(drv_lend(*w, 1, &lend, &err));
    EXPECT_EQ(err, DRV_ERR_NOT_CONNECTED);
    EXPECT_EQ(lend.fd, -1);
    EXPECT_FALSE(drv_lend(*w, 7, &lend, &err));
    EXPECT_EQ(err, DRV_ERR_BAD_LINE);

    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    ASSERT_TRUE(drv_lend(*w, 0, &lend, &err)) << err;
    EXPECT_GE(lend.fd, 0);
    EXPECT_NE(lend.number, 0u);
    EXPECT_TRUE(drv_lend_holds(*w, lend));
    EXPECT_EQ(drv_write_lent(*w, lend, "ping\r", 5), 5u);
    EXPECT_EQ(drv_write_lent(*w, lend, "", 0), 0u);
    EXPECT_NE(read_line_until(*d, 0, "ping\r\nping\r\n").find("ping\r\nping\r\n"), std::string::npos);
    EXPECT_EQ(drv_write(*d, 0, "pong\r", 5), 5);
    drv_call(*d, DRV_INFO, 0, 0);  // any request publishes the counts
    LineEntry* e = drv_line(*d, 0);
    EXPECT_EQ(e->counters[CTR_SENT], 10);
    EXPECT_EQ(e->counters[CTR_WRITES], 2);
    // The descriptor is not handed on to programs the client starts.
    EXPECT_TRUE(fcntl(lend.fd, F_GETFD) & FD_CLOEXEC);
}

TEST(DriverLend, OnlyPtyLinesAreLentAndTelnetStaysEncoded) {
    const int srv = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(srv, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(srv, 4), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string at = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    auto drv = TestDriver::start("line net tcp " + at + "\nline bbs telnet " + at + "\n");
    ASSERT_TRUE(drv);
    auto d = drv_open(drv->vector);
    ASSERT_TRUE(d);
    for (int line : {0, 1}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(drv_connect(*d, line).ax, 0);
        const int peer = accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer, 0);
        DrvLend lend;
        int16_t err = 0;
        EXPECT_FALSE(drv_lend(*d, line, &lend, &err));
        EXPECT_EQ(err, DRV_ERR_NOT_SUPPORTED);
        EXPECT_EQ(lend.fd, -1);
        // Through the driver, an IAC goes doubled on the telnet line only.
        EXPECT_EQ(drv_write(*d, line, "a\xff" "b", 3), 3);
        const std::string want = line == 1 ? "a\xff\xff" "b" : "a\xff" "b";
        std::string got;
        while (got.find(want) == std::string::npos) {
            pollfd p{peer, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 30000), 1);
            char buf[256];
            const ssize_t n = read(peer, buf, sizeof buf);
            ASSERT_GT(n, 0);
            got.append(buf, static_cast<size_t>(n));
        }
        close(peer);
    }
    close(srv);
}

TEST(DriverLend, BytesTheDriverHoldsGoFirst) {
    SinkLine s;
    s.start(true);
    auto other = drv_open(s.drv->vector);
    auto w = drv_open(s.drv->vector);
    ASSERT_TRUE(other && w);
    DrvLend lend;
    ASSERT_TRUE(drv_lend(*w, 0, &lend));
    // Another client's paste, more than the terminal takes while its
    // program reads nothing: the driver holds the rest, in pieces.
    const std::string paste = numbered_pieces(150, 1000);
    for (size_t at = 0; at < paste.size(); at += 1000)
        ASSERT_EQ(drv_write_nowait(*other, 0, paste.data() + at, 1000), 1000);
    // The driver raises `queued` for each piece it takes and clears it when
    // the piece went whole, so until the terminal is full a key may find
    // nothing held and go straight, between two pieces. Keys are tried
    // until one finds the driver holding: the terminal fills, so one does.
    const auto held = [&] { return __atomic_load_n(&s.status()->queued, __ATOMIC_SEQ_CST) != 0; };
    std::string keys;
    for (int i = 0;; ++i) {
        ASSERT_LT(i, 100);
        ASSERT_TRUE(wait_until(held));
        char key[4];
        std::snprintf(key, sizeof key, "K%02d", i);
        const size_t n = drv_write_lent(*w, lend, key, 3);
        if (n == 3) continue;
        // The key does not overtake what is held: it goes through the
        // driver, behind it.
        ASSERT_EQ(n, 0u);
        EXPECT_TRUE(drv_lend_holds(*w, lend));
        ASSERT_EQ(drv_write_nowait(*w, 0, key, 3), 3);
        keys = key;
        break;
    }
    s.release();
    // The driver takes its clients' writes a request at a time: every key
    // comes between two whole pieces, the held one last.
    const size_t keys_sent = static_cast<size_t>(std::stoi(keys.substr(1))) + 1;
    const std::string got = file_when_size(s.sink, paste.size() + 3 * keys_sent);
    ASSERT_EQ(got.size(), paste.size() + 3 * keys_sent);
    std::string rest;
    size_t last = 0;
    for (size_t i = 0, seen = 0; i < got.size();) {
        if (got[i] != 'K') {
            rest += got[i++];
            continue;
        }
        char key[4];
        std::snprintf(key, sizeof key, "K%02zu", seen++);
        EXPECT_EQ(got.substr(i, 3), key);
        EXPECT_EQ(rest.size() % 1000, 0u) << key;
        last = rest.size();
        i += 3;
    }
    EXPECT_GT(last, 0u);
    EXPECT_TRUE(rest == paste);
    EXPECT_TRUE(drv_sync(*w, 30000));
    // Once the driver holds nothing, the holder writes straight again.
    ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&s.status()->queued, __ATOMIC_SEQ_CST) == 0; }));
    EXPECT_EQ(drv_write_lent(*w, lend, "more", 4), 4u);
    EXPECT_TRUE(file_when_size(s.sink, got.size() + 4) == got + "more");
}

TEST(DriverLend, TheDriverWaitsForTheHoldersWriteToEnd) {
    for (const bool holder_goes : {false, true}) {
        SCOPED_TRACE(holder_goes ? "the holder goes mid-write" : "the holder's write of nothing");
        SinkLine s;
        s.start(false);
        auto other = drv_open(s.drv->vector);
        auto w = drv_open(s.drv->vector);
        ASSERT_TRUE(other && w);
        DrvLend lend;
        ASSERT_TRUE(drv_lend(*w, 0, &lend));
        // The holder is inside a write (as drv_write_lent marks it) when
        // another client's bytes come: the driver holds them back.
        __atomic_store_n(&s.status()->writing, lend.number, __ATOMIC_SEQ_CST);
        ASSERT_EQ(drv_write_nowait(*other, 0, "B", 1), 1);
        ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&s.status()->queued, __ATOMIC_SEQ_CST) != 0; }));
        ASSERT_EQ(write(lend.fd, "A", 1), 1);
        if (holder_goes) {
            drv_lend_release(lend);
            w.reset();  // the driver lets the held bytes go when its holder's connection ends
        } else {
            __atomic_store_n(&s.status()->writing, 0, __ATOMIC_SEQ_CST);
            EXPECT_EQ(drv_write(*w, 0, "", 0), 0);
        }
        EXPECT_EQ(file_when_size(s.sink, 2), "AB");
    }
}

TEST(DriverLend, TheLendEndsWithTheLineAndWithAnotherHolder) {
    auto drv = TestDriver::start("line echo pty /bin/cat\nline short pty /bin/sh -c 'read x; exit 0'\n");
    ASSERT_TRUE(drv);
    auto d = drv_open(drv->vector);
    auto w = drv_open(drv->vector);
    auto second = drv_open(drv->vector);
    ASSERT_TRUE(d && w && second);
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);

    // Another client takes the lend: the first holder's lets go.
    DrvLend first, next;
    ASSERT_TRUE(drv_lend(*w, 0, &first));
    ASSERT_TRUE(drv_lend(*second, 0, &next));
    EXPECT_NE(first.number, next.number);
    EXPECT_FALSE(drv_lend_holds(*w, first));
    EXPECT_EQ(drv_write_lent(*w, first, "x", 1), 0u);
    EXPECT_EQ(first.fd, -1);  // released
    EXPECT_EQ(drv_write_lent(*second, next, "y\r", 2), 2u);
    EXPECT_NE(read_line_until(*d, 0, "y\r\ny\r\n").find("y\r\ny\r\n"), std::string::npos);

    // Hung up while lent; connected anew, the old lend stays ended.
    EXPECT_EQ(drv_disconnect(*d, 0).ax, 0);
    EXPECT_FALSE(drv_lend_holds(*second, next));
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    EXPECT_FALSE(drv_lend_holds(*second, next));
    EXPECT_EQ(drv_write_lent(*second, next, "z", 1), 0u);
    EXPECT_EQ(next.fd, -1);

    // The program ends while its terminal is lent.
    ASSERT_EQ(drv_connect(*d, 1).ax, 0);
    DrvLend ending;
    ASSERT_TRUE(drv_lend(*w, 1, &ending));
    EXPECT_EQ(drv_write_lent(*w, ending, "bye\r", 4), 4u);
    bool ended = false;
    read_line_until(*d, 1, "\x01never", 30000, &ended);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(drv_lend_holds(*w, ending));
    int16_t err = 0;
    EXPECT_FALSE(drv_lend(*w, 1, &ending, &err));
    EXPECT_EQ(err, DRV_ERR_NOT_CONNECTED);
}

}  // namespace
