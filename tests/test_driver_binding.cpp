// The binding against a real veldrv: finding drivers, checked far
// references, calls and their errors, reads out of the ring, wake-ups.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "driver.h"
#include "driver_fixture.h"
#include "test_clock.h"
#include "drv_errors.h"
#include "test_files.h"

namespace {

const char* kTable =
    "name Test lines\n"
    "flags setup dial\n"
    "line echo pty /bin/cat\n"
    "line hello pty /bin/sh -c 'printf hello; exit 0'\n"
    "line call dial\n";


struct Binding : ::testing::Test {
    std::unique_ptr<TestDriver> drv;
    std::unique_ptr<Driver> d;
    void SetUp() override {
        drv = TestDriver::start(kTable);
        ASSERT_TRUE(drv);
        d = drv_open(drv->vector);
        ASSERT_TRUE(d);
    }
};

TEST_F(Binding, RecordShowsTheLineTable) {
    DriverInfo* info = drv_info(*d);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->int_number, drv->vector);
    EXPECT_EQ(info->line_count, 3);
    EXPECT_EQ(info->current, -1);
    EXPECT_EQ(info->flags, DRV_LINE_SETUP | DRV_DIAL);
    EXPECT_STREQ(drv_name(*d), "Test lines");
    EXPECT_STREQ(drv_line_name(*d, 0), "echo");
    EXPECT_STREQ(drv_line_name(*d, 2), "call");
    EXPECT_EQ(drv_line(*d, 3), nullptr);
    EXPECT_EQ(drv_line(*d, -1), nullptr);
    EXPECT_STREQ(drv_line_name(*d, 3), "");
    const char* target = reinterpret_cast<const char*>(drv_params(*d, 1) + DRV_TARGET_OFFSET);
    EXPECT_STREQ(target, "/bin/sh -c 'printf hello; exit 0'");
    EXPECT_STREQ(drv_dial_text(*d, 2), "");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(drv_line(*d, i)->state, LINE_FREE);
    EXPECT_EQ(memcmp(d->base + 2, "VELOR", 5), 0);
    uint32_t total;
    memcpy(&total, d->base + 8, 4);
    EXPECT_EQ(total, d->size);
}

TEST_F(Binding, WritesToClientsAreSharedMemory) {
    // What one client writes into the record another one sees.
    auto other = drv_open(drv->vector);
    ASSERT_TRUE(other);
    drv_info(*d)->current = 2;
    drv_line(*d, 1)->hotkey = 4;
    strcpy(drv_dial_text(*d, 2), "example.org:23");
    EXPECT_EQ(drv_info(*other)->current, 2);
    EXPECT_EQ(drv_line(*other, 1)->hotkey, 4);
    EXPECT_STREQ(drv_dial_text(*other, 2), "example.org:23");
}

TEST_F(Binding, FarReferencesOutsideTheMappingAreRefused) {
    // A corrupt record must never lead a client outside its mapping.
    DriverInfo* info = drv_info(*d);
    LineEntry* e = drv_line(*d, 0);
    uint32_t saved_name = e->name, saved_params = e->params, saved_lines = info->lines;
    e->name = static_cast<uint32_t>(d->size);
    EXPECT_STREQ(drv_line_name(*d, 0), "");
    e->name = static_cast<uint32_t>(d->size - 1);
    d->base[d->size - 1] = 'x';  // not terminated within the file
    EXPECT_STREQ(drv_line_name(*d, 0), "");
    e->name = saved_name;
    e->params = static_cast<uint32_t>(d->size - 100);
    EXPECT_EQ(drv_params(*d, 0), nullptr);
    EXPECT_EQ(drv_dial_text(*d, 0), nullptr);
    char buf[16];
    int16_t err = 0;
    EXPECT_EQ(drv_read(*d, 0, buf, sizeof buf, &err), -1);
    EXPECT_NE(err, DRV_NOTHING_YET);
    e->params = saved_params;
    info->lines = static_cast<uint32_t>(d->size - 40);
    EXPECT_EQ(drv_line(*d, 1), nullptr);
    info->lines = saved_lines + 2;  // inside the file, off the entries' boundary
    EXPECT_EQ(drv_line(*d, 0), nullptr);
    info->lines = saved_lines;
    d->base[d->size - 1] = 0;
}

TEST_F(Binding, DriverDoesNotTrustTheSharedRecord) {
    // A client scribbles over the far pointers and the ring's words; the
    // driver keeps working on its own offsets and heals the line's record
    // at the next connect.
    DriverInfo* info = drv_info(*d);
    LineEntry* e = drv_line(*d, 0);
    uint8_t* params = drv_params(*d, 0);
    auto* head = reinterpret_cast<LineParamsHead*>(params);
    auto* ring = reinterpret_cast<RingHeader*>(d->base + head->ring);
    uint32_t good_lines = info->lines;
    head->ring = 0xfffffff0;
    head->kind = 77;
    ring->size = 0x40000000;
    ring->tail = 0x12345678;
    e->params = 0xffffff00;
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    EXPECT_NE(e->params, 0xffffff00u);
    EXPECT_EQ(head->kind, KIND_PTY);
    EXPECT_EQ(ring->size, RING_MIN_SIZE);
    info->lines = 0x7ffffff0;  // the driver must still find line 0
    EXPECT_EQ(drv_write(*d, 0, "ok\r", 3), 3);
    info->lines = good_lines;
    EXPECT_NE(read_line_until(*d, 0, "ok\r\nok\r\n").find("ok\r\nok\r\n"), std::string::npos);
    ring->tail = ring->head + 100000;  // a consumer gone wild: the ring reads as full, not as overflow
    EXPECT_EQ(drv_write(*d, 0, "x\r", 2), 2);
    EXPECT_EQ(drv_call(*d, DRV_INFO, 0, 0).ax, 0);
    EXPECT_EQ(drv_disconnect(*d, 0).ax, 0);
}

TEST_F(Binding, MissingOrStaleVectorsReadAsNull) {
    int free_v = drv->vector == DRV_FIRST_VECTOR ? DRV_FIRST_VECTOR + 1 : DRV_FIRST_VECTOR;
    EXPECT_EQ(drv_open(free_v), nullptr);
    EXPECT_EQ(drv_open(0x5f), nullptr);
    EXPECT_EQ(drv_open(0x80), nullptr);
    // A record file whose daemon is gone: its socket does not answer.
    std::string rec = drv_record_path(drv->vector);
    std::string copy = drv_record_path(free_v);
    ASSERT_EQ(system(("cp " + rec + " " + copy).c_str()), 0);
    EXPECT_EQ(drv_open(free_v), nullptr);
}

TEST_F(Binding, CallErrorsComeBackAsCodes) {
    struct Case {
        const char* what;
        DrvResult r;
        int16_t bx;
    } cases[] = {
        {"connect of no line", drv_connect(*d, 9), DRV_ERR_BAD_LINE},
        {"disconnect of a free line", drv_disconnect(*d, 0), DRV_ERR_NOT_CONNECTED},
        {"dial without a dial text", drv_connect(*d, 2), DRV_ERR_BAD_DIAL},
        {"command mode of a free line", drv_command_mode(*d, 0, 1), DRV_ERR_NOT_CONNECTED},
        {"unknown function", drv_call(*d, 42, 0, 0), DRV_ERR_BAD_CALL},
    };
    for (auto& c : cases) {
        EXPECT_NE(c.r.ax, 0) << c.what;
        EXPECT_EQ(c.r.bx, c.bx) << c.what;
    }
    EXPECT_LE(drv_write(*d, 0, "x", 1), 0);
    char buf[8];
    int16_t err = 0;
    EXPECT_EQ(drv_read(*d, 0, buf, sizeof buf, &err), -1);
    EXPECT_EQ(err, DRV_ERR_NOT_CONNECTED);
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    DrvResult again = drv_connect(*d, 0);
    EXPECT_NE(again.ax, 0);
    EXPECT_EQ(again.bx, DRV_ERR_NOT_FREE);
    EXPECT_EQ(drv_disconnect(*d, 0).ax, 0);
}

TEST_F(Binding, PtyLineEchoesWhatIsWritten) {
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    EXPECT_EQ(drv_line(*d, 0)->state, LINE_CONNECTED);
    char buf[8];
    int16_t err = 0;
    EXPECT_EQ(drv_read(*d, 0, buf, sizeof buf, &err), -1);
    EXPECT_EQ(err, DRV_NOTHING_YET);
    EXPECT_EQ(drv_write(*d, 0, "ping\r", 5), 5);
    EXPECT_EQ(drv_write(*d, 0, "", 0), 0);
    std::string got = read_line_until(*d, 0, "ping\r\nping\r\n");
    EXPECT_NE(got.find("ping\r\nping\r\n"), std::string::npos) << got;  // the terminal's echo, then cat's
    LineEntry* e = drv_line(*d, 0);
    EXPECT_EQ(e->counters[CTR_SENT], 5);
    EXPECT_EQ(e->counters[CTR_WRITES], 2);
    EXPECT_EQ(e->counters[CTR_RECEIVED], static_cast<int32_t>(got.size()));
    drv_call(*d, DRV_INFO, 0, 0);  // any request publishes the read count
    EXPECT_GE(e->counters[CTR_READS], 1);
    EXPECT_EQ(drv_disconnect(*d, 0).ax, 0);
    EXPECT_EQ(e->state, LINE_FREE);
    EXPECT_EQ(drv_read(*d, 0, buf, sizeof buf, &err), -1);
    EXPECT_EQ(err, DRV_ERR_NOT_CONNECTED);
    // Reconnected, the line starts afresh.
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    EXPECT_EQ(e->counters[CTR_RECEIVED], 0);
    EXPECT_EQ(drv_read(*d, 0, buf, sizeof buf, &err), -1);
    EXPECT_EQ(err, DRV_NOTHING_YET);
}

TEST_F(Binding, EndedProgramIsALostLineAfterItsOutput) {
    ASSERT_EQ(drv_connect(*d, 1).ax, 0);
    bool ended = false;
    std::string got = read_line_until(*d, 1, "\x01never", 5000, &ended);
    EXPECT_EQ(got, "hello");
    EXPECT_TRUE(ended);
    EXPECT_EQ(drv_line(*d, 1)->state, LINE_CONNECTED);  // until disconnected
    char buf[8];
    EXPECT_EQ(drv_read(*d, 1, buf, sizeof buf), 0);
    EXPECT_LE(drv_write(*d, 1, "x", 1), 0);
    EXPECT_TRUE(drv_arm_wakeup(*d, 1));
    EXPECT_EQ(drv_disconnect(*d, 1).ax, 0);
}

TEST_F(Binding, SocketReadServesSimpleClients) {
    ASSERT_EQ(drv_connect(*d, 1).ax, 0);
    std::string got;
    std::vector<uint8_t> data;
    for (int i = 0; i < 500 && got.size() < 5; ++i) {
        DrvResult r = drv_call(*d, DRV_READ, 1, 3, nullptr, 0, &data);
        if (r.ax > 0) {
            EXPECT_LE(r.ax, 3);
            EXPECT_EQ(data.size(), static_cast<size_t>(r.ax));
            got.append(data.begin(), data.end());
        } else {
            EXPECT_EQ(r.bx, DRV_NOTHING_YET);
            usleep(10000);
        }
    }
    EXPECT_EQ(got, "hello");
    DrvResult r{};
    for (int i = 0; i < 500; ++i) {
        r = drv_call(*d, DRV_READ, 1, 16, nullptr, 0, &data);
        if (r.ax == 0) break;
        usleep(10000);
    }
    EXPECT_EQ(r.ax, 0);  // drained and ended
}

// Sleeps on the driver socket until the line's wake-up has come (the
// socket may wake first for the late reply to the arming request).
static bool wait_for_wakeup(Driver& d, int line) {
    int64_t until = now_ms() + 5000;
    while (d.wakeup_armed[line]) {
        pollfd p{drv_wait_fd(d), POLLIN, 0};
        int left = static_cast<int>(until - now_ms());
        if (left <= 0 || poll(&p, 1, left) != 1) return false;
        drv_take_wakeups(d);
    }
    return true;
}

TEST_F(Binding, WakeupArrivesWhenDataComes) {
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    EXPECT_FALSE(drv_arm_wakeup(*d, 0));
    EXPECT_TRUE(d->wakeup_armed[0]);
    // Another client writes; this one sleeps in poll until the wake-up.
    auto writer = drv_open(drv->vector);
    ASSERT_TRUE(writer);
    EXPECT_EQ(drv_write(*writer, 0, "x", 1), 1);
    ASSERT_TRUE(wait_for_wakeup(*d, 0));
    EXPECT_TRUE(drv_ready(*d, 0));
    EXPECT_TRUE(d->pending.empty());
    // Nothing more is pending on the socket.
    pollfd p{drv_wait_fd(*d), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    // Armed while data waits: true at once, however the arm is made.
    EXPECT_TRUE(drv_arm_wakeup(*d, 0));
    ASSERT_TRUE(drv_sync(*d, 5000));
    EXPECT_TRUE(drv_arm_wakeup(*d, 0));
    // A call made while the arming reply is still to come gets its own reply.
    char buf[16];
    while (drv_read(*d, 0, buf, sizeof buf) > 0) {
    }
    d->wakeup_armed[0] = false;  // as if the standing token were not ours yet: the arm is a call
    uint32_t size = 0;
    __atomic_store_n(&drv_ring(*d, 0, &size)->waiter, 0u, __ATOMIC_SEQ_CST);
    EXPECT_FALSE(drv_arm_wakeup(*d, 0));
    EXPECT_FALSE(d->pending.empty());
    EXPECT_EQ(drv_write(*writer, 0, "y", 1), 1);
    EXPECT_EQ(drv_write(*d, 0, "z", 1), 1);
    EXPECT_TRUE(d->pending.empty());
}

// Sleeps as a reader does until the line has data: arm, and wait for a
// wake-up while there is none (a wake-up may come for bytes already taken).
static bool wait_for_data(Driver& d, int line) {
    const int64_t until = now_ms() + 5000;
    while (!drv_arm_wakeup(d, line)) {
        pollfd p{drv_wait_fd(d), POLLIN, 0};
        int left = static_cast<int>(until - now_ms());
        if (left <= 0 || poll(&p, 1, left) != 1) return false;
        drv_take_wakeups(d);
    }
    return true;
}

// After its first arm a client is the line's standing waiter: arming is a
// bit in the ring with no request. Whoever else takes the ring over, and a
// reconnect of the line, never leave a sleeper without its wake-up.
TEST_F(Binding, StandingWakeupNeedsNoCallAndNeverForgetsASleeper) {
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    auto writer = drv_open(drv->vector);
    ASSERT_TRUE(writer);
    uint32_t size = 0;
    RingHeader* ring = drv_ring(*d, 0, &size);
    ASSERT_NE(ring, nullptr);
    auto take = [](Driver& c) {
        std::string got;
        char buf[256];
        for (int n; (n = drv_read(c, 0, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        return got;
    };

    EXPECT_FALSE(drv_arm_wakeup(*d, 0));  // the first arm is a call
    ASSERT_TRUE(drv_sync(*d, 5000));
    EXPECT_EQ(ring->waiter, d->token);
    EXPECT_EQ(drv_write(*writer, 0, "a", 1), 1);
    ASSERT_TRUE(wait_for_data(*d, 0));
    EXPECT_EQ(take(*d), "a");

    // Standing: the arm sends nothing, and data still wakes the client.
    ASSERT_TRUE(drv_sync(*d, 5000));
    EXPECT_FALSE(drv_arm_wakeup(*d, 0));
    EXPECT_TRUE(d->pending.empty());
    EXPECT_EQ(drv_write(*writer, 0, "b", 1), 1);
    ASSERT_TRUE(wait_for_data(*d, 0));
    EXPECT_TRUE(d->pending.empty()) << "no call was made to wait";
    EXPECT_EQ(take(*d), "b");

    // d sleeps with its bit set when another client takes the ring over.
    EXPECT_FALSE(drv_arm_wakeup(*d, 0));
    {
        auto tool = drv_open(drv->vector);
        ASSERT_TRUE(tool);
        EXPECT_FALSE(drv_arm_wakeup(*tool, 0));
        ASSERT_TRUE(drv_sync(*tool, 5000));
        EXPECT_EQ(ring->waiter, tool->token);
        EXPECT_EQ(drv_write(*writer, 0, "c", 1), 1);
        ASSERT_TRUE(wait_for_wakeup(*d, 0)) << "the sleeper lost its wake-up to the new waiter";
        ASSERT_TRUE(wait_for_data(*tool, 0));
        EXPECT_EQ(take(*tool), "c");
    }
    // Its client gone, the line has no waiter; d's next arm asks again.
    ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&ring->waiter, __ATOMIC_ACQUIRE) == 0; }, 10000));
    EXPECT_FALSE(drv_arm_wakeup(*d, 0));
    ASSERT_TRUE(drv_sync(*d, 5000));
    EXPECT_EQ(ring->waiter, d->token);
    EXPECT_EQ(drv_write(*writer, 0, "d", 1), 1);
    ASSERT_TRUE(wait_for_data(*d, 0));
    EXPECT_EQ(take(*d), "d");

    // A hang-up wakes the sleeper; after the reconnect it waits as before.
    EXPECT_FALSE(drv_arm_wakeup(*d, 0));
    EXPECT_EQ(drv_disconnect(*writer, 0).ax, 0);
    ASSERT_TRUE(wait_for_wakeup(*d, 0)) << "a line hung up wakes its reader";
    EXPECT_EQ(drv_connect(*writer, 0).ax, 0);
    EXPECT_EQ(take(*d), "");
    EXPECT_FALSE(drv_arm_wakeup(*d, 0));
    EXPECT_EQ(drv_write(*writer, 0, "e", 1), 1);
    ASSERT_TRUE(wait_for_data(*d, 0));
    EXPECT_EQ(take(*d), "e");
}

TEST_F(Binding, CommandModeIsClearedWhenItsClientGoes) {
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    {
        auto tool = drv_open(drv->vector);
        ASSERT_TRUE(tool);
        EXPECT_EQ(drv_command_mode(*tool, 0, 1).ax, 0);
        EXPECT_EQ(drv_line(*d, 0)->state, LINE_COMMAND);
        EXPECT_EQ(drv_command_mode(*tool, 0, 0).ax, 0);
        EXPECT_EQ(drv_line(*d, 0)->state, LINE_CONNECTED);
        EXPECT_EQ(drv_command_mode(*tool, 0, 1).ax, 0);
    }
    // The driver notices the closed connection on its next round.
    for (int i = 0; i < 200 && drv_line(*d, 0)->state != LINE_CONNECTED; ++i) usleep(10000);
    EXPECT_EQ(drv_line(*d, 0)->state, LINE_CONNECTED);
    // The mark of a client that stays is kept.
    EXPECT_EQ(drv_command_mode(*d, 0, 1).ax, 0);
    drv_call(*d, DRV_INFO, 0, 0);
    EXPECT_EQ(drv_line(*d, 0)->state, LINE_COMMAND);
}

}  // namespace

// A client that writes far faster than the line takes, without waiting for
// replies: every byte arrives in order, and one that leaves at once after
// its last write still has all of it written.
TEST(BindingNoWait, WritesArriveInOrderAndSurviveTheClient) {
    const std::string dir = test_temp_dir();
    const std::string sink = dir + "/sink";
    // Bytes that reach the pty before stty are cut short by the canonical
    // line's limit, so the line says when it is raw.
    auto drv = TestDriver::start("line sink pty /bin/sh -c 'stty raw -echo; printf raw; exec cat > " + sink +
                                 "'\n");
    ASSERT_TRUE(drv);
    auto d = drv_open(drv->vector);
    ASSERT_TRUE(d);
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    ASSERT_NE(read_line_until(*d, 0, "raw", 60000).find("raw"), std::string::npos);
    const std::string first = numbered_pieces(3000, 1000);  // past what the driver reads ahead
    for (size_t at = 0; at < first.size(); at += 1000)
        ASSERT_EQ(drv_write_nowait(*d, 0, first.data() + at, 1000), 1000);
    EXPECT_LT(d->pending.size(), 3001u);
    EXPECT_TRUE(drv_sync(*d, 20000));
    EXPECT_TRUE(d->pending.empty());
    {
        auto brief = drv_open(drv->vector);
        ASSERT_TRUE(brief);
        const std::string second = numbered_pieces(500, 3000);
        EXPECT_EQ(drv_write_nowait(*brief, 0, second.data(), second.size()), static_cast<int>(second.size()));
        // gone without a single reply taken
    }
    const std::string want = first + numbered_pieces(500, 3000);
    const std::string got = file_when_size(sink, want.size());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST(BindingNoWait, AFailedWriteIsReportedByTheNextCall) {
    auto drv = TestDriver::start("line echo pty /bin/cat\n");
    ASSERT_TRUE(drv);
    auto d = drv_open(drv->vector);
    ASSERT_TRUE(d);
    // The line is not connected: the driver refuses, the reply comes later.
    EXPECT_EQ(drv_write_nowait(*d, 0, "x", 1), 1);
    EXPECT_FALSE(drv_sync(*d, 5000));
    EXPECT_TRUE(drv_sync(*d, 5000));  // reported once
    EXPECT_EQ(drv_write_nowait(*d, 0, "y", 1), 1);
    EXPECT_EQ(drv_call(*d, DRV_INFO, 0, 0).ax, 0);  // takes the late reply on the way
    EXPECT_EQ(drv_write(*d, 0, "z", 1), -1);
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    EXPECT_EQ(drv_write_nowait(*d, 0, "ok\r", 3), 3);
    EXPECT_NE(read_line_until(*d, 0, "ok\r\nok\r\n").find("ok\r\nok\r\n"), std::string::npos);
    EXPECT_TRUE(drv_sync(*d, 5000));
}
