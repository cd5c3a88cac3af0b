// A lent pty terminal read by its holder (DRV_LEND_READ) against a real
// veldrv: the holder puts the output into the line's ring itself, and the
// driver takes it into the log and counters; nothing is lost or reordered
// when the driver takes the terminal back (the holder gives it back, another
// client reads the ring, the holder goes mid-read, a hang-up, the program's
// end).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "driver.h"
#include "driver_fixture.h"
#include "drv_errors.h"
#include "test_clock.h"
#include "test_files.h"

namespace {

// What the line's host writes for its n-th key: `seq` of 1500 numbers,
// more than one read of the terminal, each line tagged with the key.
std::string burst(int n) {
    std::string s;
    for (int i = 1; i <= 1500; ++i) s += std::to_string(n) + "." + std::to_string(i) + "\n";
    return s;
}
const std::string HOST =
    "/bin/sh -c 'stty raw -echo; printf ready; n=0; while read x; do n=$((n+1)); i=0; "
    "while [ $i -lt 1500 ]; do i=$((i+1)); echo $n.$i; done; done'";

// The test as velterm: `d` reads the ring (and reads the lent terminal into
// it), `w` holds the lend and writes the keys.
struct Holder {
    std::string dir = test_temp_dir();
    std::string log = dir + "/line.log";
    std::unique_ptr<TestDriver> drv;
    std::unique_ptr<Driver> d, w;
    DrvLend lend;
    size_t filled = 0;  // bytes this holder put into the ring

    void start(const std::string& extra = "") {
        drv = TestDriver::start("line host pty " + HOST + "\n" + extra);
        ASSERT_TRUE(drv);
        d = drv_open(drv->vector);
        w = drv_open(drv->vector);
        ASSERT_TRUE(d && w);
        ASSERT_EQ(drv_connect(*d, 0).ax, 0);
        ASSERT_EQ(read_line_until(*d, 0, "ready", 60000), "ready");
        // The log from here on: the host writes nothing before a key.
        std::string said;
        ASSERT_EQ(drv_log(*d, 0, 0, log, &said).ax, 0) << said;
        ASSERT_FALSE(drv_arm_wakeup(*d, 0));  // the reader is the line's standing waiter
        ASSERT_TRUE(drv_lend(*w, 0, &lend));
    }
    LineStatus* status() { return drv_line_status(*d, 0); }
    void key() { ASSERT_EQ(drv_write_lent(*w, lend, "\n", 1), 1u); }
    // Reads the ring, and the terminal into it while it is ours, until
    // `want` bytes came or the terminal went back to the driver (the rest
    // then comes through the ring, woken by the driver).
    std::string take(size_t want) {
        std::string got;
        while (got.size() < want) {
            char buf[65536];
            int16_t err = 0;
            const int n = drv_read(*d, 0, buf, sizeof buf, &err);
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || err != DRV_NOTHING_YET) break;
            if (drv_arm_wakeup(*d, 0)) continue;
            std::vector<pollfd> fds{{drv_wait_fd(*d), POLLIN, 0}};
            const int fd = drv_lend_read_fd(*d, lend);
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 30000) <= 0) break;
            if (fds[0].revents) drv_take_wakeups(*d);
            if (fds.size() > 1 && fds[1].revents) {
                const int f = drv_lend_read_fill(*d, lend);
                if (f > 0) filled += static_cast<size_t>(f);
                drv_lend_read_tell(*d, lend);
            }
        }
        return got;
    }
};

TEST(DriverLendRead, TheHoldersBytesKeepTheirOrderAndReachLogAndCounters) {
    Holder h;
    h.start("line other pty /bin/cat\n");
    // Only the lend's holder, and only on a pty line it holds.
    DrvLend none;
    none.line = 0;
    none.number = h.lend.number + 1;
    int16_t err = 0;
    const DrvResult refused =
        drv_call(*h.d, DRV_LEND_READ, 0, 1, &none.number, sizeof none.number);
    EXPECT_EQ(refused.ax, -1);
    EXPECT_EQ(refused.bx, DRV_ERR_NOT_SUPPORTED);
    ASSERT_TRUE(drv_lend_read(*h.d, h.lend, &err)) << err;
    EXPECT_EQ(__atomic_load_n(&h.status()->read_lent, __ATOMIC_SEQ_CST), h.lend.number);

    std::string want = "ready", got = "ready";
    for (int k = 1; k <= 3; ++k) {
        h.key();
        want += burst(k);
        got += h.take(burst(k).size());
    }
    // Every byte was read by the holder, none by the driver, in order.
    EXPECT_TRUE(got == want) << got.size() << " of " << want.size();
    EXPECT_EQ(h.filled, want.size() - 5);
    EXPECT_TRUE(h.lend.read);

    // Given back: the driver reads on, behind what the holder put there.
    drv_lend_read_end(*h.d, h.lend);
    ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&h.status()->read_lent, __ATOMIC_SEQ_CST) == 0; }));
    h.key();
    want += burst(4);
    got += h.take(burst(4).size());
    EXPECT_EQ(h.filled, want.size() - 5 - burst(4).size());
    // Taken again, told once: the next bursts are the holder's again.
    ASSERT_TRUE(drv_lend_read(*h.d, h.lend, &err)) << err;
    h.key();
    want += burst(5);
    got += h.take(burst(5).size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(h.filled, want.size() - 5 - burst(4).size());

    // The log has every byte in order, and the counter all of them.
    EXPECT_TRUE(file_when_size(h.log, want.size() - 5) == want.substr(5));
    drv_lend_read_sync(*h.d, h.lend);
    EXPECT_EQ(drv_line(*h.d, 0)->counters[CTR_RECEIVED], static_cast<int32_t>(want.size()));
}

TEST(DriverLendRead, AnotherReaderOfTheRingTakesTheTerminalBack) {
    Holder h;
    h.start();
    ASSERT_TRUE(drv_lend_read(*h.d, h.lend));
    h.key();
    std::string got = h.take(burst(1).size());
    ASSERT_TRUE(got == burst(1));
    // A transfer tool, say, arms a wake-up on the line: from then on the
    // driver fills the ring, and that reader gets every byte.
    auto tool = drv_open(h.drv->vector);
    ASSERT_TRUE(tool);
    EXPECT_FALSE(drv_arm_wakeup(*tool, 0));
    ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&h.status()->read_lent, __ATOMIC_SEQ_CST) == 0; }));
    EXPECT_EQ(drv_lend_read_fd(*h.d, h.lend), -1);
    h.key();
    EXPECT_TRUE(read_line_until(*tool, 0, burst(2), 30000) == burst(2));
    EXPECT_EQ(h.filled, burst(1).size());
    EXPECT_TRUE(file_when_size(h.log, 2 * burst(1).size()) == burst(1) + burst(2));
}

// The holder inside its read (its mark set, as drv_lend_read_fill sets it)
// when the driver takes the terminal back: the driver waits for that read's
// bytes and puts nothing into the ring before them; a holder that goes
// with its mark set leaves the terminal's bytes unread, and the driver
// reads them.
TEST(DriverLendRead, TheDriverWaitsForTheHoldersReadOrItsEnd) {
    for (const bool holder_goes : {false, true}) {
        SCOPED_TRACE(holder_goes ? "the holder goes mid-read" : "the holder ends its read");
        Holder h;
        h.start();
        ASSERT_TRUE(drv_lend_read(*h.d, h.lend));
        h.key();
        // The burst waits in the terminal: nobody reads it.
        pollfd p{h.lend.fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1);
        auto tool = drv_open(h.drv->vector);
        ASSERT_TRUE(tool);
        LineStatus* st = drv_line_status(*tool, 0);  // outlives the holder's mapping
        __atomic_store_n(&st->reading, h.lend.number, __ATOMIC_SEQ_CST);
        drv_arm_wakeup(*tool, 0);
        ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&st->read_lent, __ATOMIC_SEQ_CST) == 0; }));
        std::string first;
        if (holder_goes) {
            h.w.reset();
            h.d.reset();  // its mark goes with its connections
        } else {
            // The rest of the holder's read: the terminal's bytes into the ring.
            uint32_t size = 0;
            RingHeader* r = drv_ring(*tool, 0, &size);
            ASSERT_TRUE(r);
            const uint32_t head = __atomic_load_n(&r->head, __ATOMIC_SEQ_CST);
            ASSERT_EQ(head, __atomic_load_n(&r->tail, __ATOMIC_SEQ_CST));
            const uint32_t at = head & (size - 1);
            const ssize_t n = read(h.lend.fd, reinterpret_cast<uint8_t*>(r + 1) + at, std::min<size_t>(1000, size - at));
            ASSERT_GT(n, 0);
            first.assign(reinterpret_cast<const char*>(r + 1) + at, static_cast<size_t>(n));
            __atomic_store_n(&r->head, head + static_cast<uint32_t>(n), __ATOMIC_SEQ_CST);
            __atomic_store_n(&st->reading, 0, __ATOMIC_SEQ_CST);
            drv_lend_read_end(*h.d, h.lend);  // what drv_lend_read_fill says when it finds it taken back
        }
        EXPECT_TRUE(read_line_until(*tool, 0, burst(1), 30000) == burst(1));
        if (!holder_goes) {
            EXPECT_TRUE(burst(1).compare(0, first.size(), first) == 0);
        }
        EXPECT_EQ(__atomic_load_n(&st->reading, __ATOMIC_SEQ_CST), 0u);
        EXPECT_TRUE(file_when_size(h.log, burst(1).size()) == burst(1));
    }
}

TEST(DriverLendRead, AHangUpOrTheProgramsEndTakesTheTerminalBack) {
    Holder h;
    h.start("line short pty /bin/sh -c 'stty raw -echo; printf ready; read x; printf bye; exit 0'\n");
    ASSERT_TRUE(drv_lend_read(*h.d, h.lend));
    h.key();
    ASSERT_TRUE(h.take(burst(1).size()) == burst(1));
    // Hung up by another client while read by the holder.
    auto other = drv_open(h.drv->vector);
    ASSERT_TRUE(other);
    EXPECT_EQ(drv_disconnect(*other, 0).ax, 0);
    EXPECT_EQ(__atomic_load_n(&h.status()->read_lent, __ATOMIC_SEQ_CST), 0u);
    EXPECT_EQ(drv_lend_read_fill(*h.d, h.lend), -1);
    EXPECT_FALSE(h.lend.read);
    EXPECT_TRUE(file_when_size(h.log, burst(1).size()) == burst(1));
    // A slot whose last reader is still inside its read is connected only
    // once that read has ended (or its reader has gone).
    LineStatus* st = h.status();
    __atomic_store_n(&st->reading, 12345, __ATOMIC_SEQ_CST);
    EXPECT_EQ(drv_connect(*other, 0).bx, DRV_ERR_NOT_FREE);
    __atomic_store_n(&st->reading, 0, __ATOMIC_SEQ_CST);
    ASSERT_EQ(drv_connect(*other, 0).ax, 0);
    drv_lend_release(h.lend);

    // The program ends while the holder reads: its last output and the
    // line's end come through the ring, in order.
    ASSERT_EQ(drv_connect(*h.d, 1).ax, 0);
    ASSERT_EQ(read_line_until(*h.d, 1, "ready", 60000), "ready");
    DrvLend ending;
    ASSERT_TRUE(drv_lend(*h.w, 1, &ending));
    ASSERT_FALSE(drv_arm_wakeup(*h.d, 1));
    ASSERT_TRUE(drv_lend_read(*h.d, ending));
    EXPECT_EQ(drv_write_lent(*h.w, ending, "\n", 1), 1u);
    std::string got;
    bool ended = false;
    for (int64_t end = now_ms() + 30000; !ended && now_ms() < end;) {
        const int fd = drv_lend_read_fd(*h.d, ending);
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) drv_lend_read_fill(*h.d, ending);
        }
        got += read_line_until(*h.d, 1, "\x01never", fd >= 0 ? 10 : 30000, &ended);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(got, "bye");
    EXPECT_EQ(__atomic_load_n(&drv_line_status(*h.d, 1)->read_lent, __ATOMIC_SEQ_CST), 0u);
    EXPECT_EQ(drv_lend_read_fill(*h.d, ending), -1);
}

}  // namespace
