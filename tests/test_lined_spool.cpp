// Spools through a real veldrv: what nobody reads goes on disk and comes
// back in order; the limit, an unwritable directory and a planted link are
// backpressure, never loss; the driver's memory stays small; the files go
// with their line, their driver, or a dead driver's successor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "driver.h"
#include "driver_fixture.h"
#include "drv_errors.h"
#include "test_clock.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Each test its own spool directory, named before its driver starts.
class Spool : public ::testing::Test {
protected:
    std::string dir;  // the spool directory
    std::string work;
    void SetUp() override {
        work = test_temp_dir();
        dir = work + "/spool";
        setenv("VELOR_SPOOL", dir.c_str(), 1);
    }
    void TearDown() override {
        chmod(dir.c_str(), 0700);  // for the removal of the test's directory
        unsetenv("VELOR_SPOOL");
    }
    std::vector<std::string> spool_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
        return names;
    }
};

RingHeader* ring_of(Driver& d, int line) {
    return reinterpret_cast<RingHeader*>(d.base + reinterpret_cast<LineParamsHead*>(drv_params(d, line))->ring);
}

// A line whose program writes the numbers 1..count, one a line, then
// touches `done`: the test sees it finish without reading the line.
std::string numbers_line(const std::string& options, int count, const std::string& done) {
    return "line numbers " + options + " pty /bin/sh -c 'stty raw -echo; seq 1 " + std::to_string(count) +
           "; touch " + done + "'\n";
}

std::string numbers(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += std::to_string(i) + "\n";
    return s;
}

// Everything the line gives until it reads as lost (or nothing comes for
// a long while); *ended says which.
std::string read_to_end(Driver& d, int line, bool* ended, int quiet_ms = 20000) {
    std::string got;
    *ended = false;
    std::vector<char> buf(65536);
    for (;;) {
        int16_t err = 0;
        int n = drv_read(d, line, buf.data(), buf.size(), &err);
        if (n > 0) {
            got.append(buf.data(), static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            *ended = true;
            return got;
        }
        if (err != DRV_NOTHING_YET) return got;
        if (drv_arm_wakeup(d, line)) continue;
        pollfd p{drv_wait_fd(d), POLLIN, 0};
        if (poll(&p, 1, quiet_ms) != 1) return got;
        drv_take_wakeups(d);
    }
}

long vm_rss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long kb = -1;
    while (f >> key) {
        if (key == "VmRSS:") {
            f >> kb;
            break;
        }
        f.ignore(4096, '\n');
    }
    return kb;
}

TEST_F(Spool, UnreadOutputIsKeptAndComesBackInOrderAfterTheProgramEnded) {
    const int count = 600000;  // about 4.5 MB, seventy rings
    const std::string done = work + "/done";
    auto b = bound_driver_start(numbers_line("", count, done));
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(done); }, 30000)) << "the program was held back";
    // Its output is in the ring and the spool; the line has not ended yet.
    EXPECT_EQ(spool_files().size(), 1u);
    bool ended = false;
    std::string got = read_to_end(*b.d, 0, &ended);
    EXPECT_TRUE(ended);
    const std::string want = numbers(count);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(drv_line(*b.d, 0)->counters[CTR_RECEIVED], static_cast<int32_t>(want.size()));
    EXPECT_TRUE(spool_files().empty()) << "a failed and drained line keeps no spool";
}

TEST_F(Spool, SocketReadsTakeTheSpooledBytesToo) {
    const int count = 100000;
    const std::string done = work + "/done";
    auto b = bound_driver_start(numbers_line("", count, done));
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(done); }, 30000));
    std::string got;
    EXPECT_TRUE(read_line_by_calls(*b.d, 0, got));
    EXPECT_TRUE(got == numbers(count));
}

// The program cannot finish while nobody reads; reading then brings
// every byte in order and lets it finish.
struct HeldCase {
    const char* name;
    const char* options;
    uint64_t spool_limit;  // the spool never holds more
};

class SpoolHeld : public Spool, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(SpoolHeld, ProgramWaitsWithoutLossUntilRead) {
    const HeldCase& c = GetParam();
    const int count = 400000;  // about 2.7 MB
    const std::string done = work + "/done";
    auto b = bound_driver_start(numbers_line(c.options, count, done));
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    RingHeader* ring = ring_of(*b.d, 0);
    LineEntry* e = drv_line(*b.d, 0);
    // Held back once the ring and the spool (if any) are full: not a byte more.
    const int64_t full = static_cast<int64_t>(ring->size + c.spool_limit);
    auto received = [&] { return static_cast<int64_t>(__atomic_load_n(&e->counters[CTR_RECEIVED], __ATOMIC_RELAXED)); };
    ASSERT_TRUE(wait_until([&] { return received() >= full; }, 30000)) << received();
    usleep(200000);
    EXPECT_EQ(received(), full);
    EXPECT_TRUE(__atomic_load_n(&ring->flags, __ATOMIC_ACQUIRE) & RING_STALLED);
    EXPECT_FALSE(fs::exists(done));
    for (auto& name : spool_files()) EXPECT_LE(fs::file_size(dir + "/" + name), c.spool_limit) << name;
    bool ended = false;
    std::string got = read_to_end(*b.d, 0, &ended);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(fs::exists(done));
    const std::string want = numbers(count);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

INSTANTIATE_TEST_SUITE_P(Limits, SpoolHeld,
                         ::testing::Values(HeldCase{"NoSpool", "spool=0", 0},
                                           HeldCase{"LimitReached", "spool=1M", 1 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Spool, UnwritableDirectoryHoldsTheProgramBackAndLosesNothing) {
    // Root writes into any directory: for root a file stands where the
    // directory should be.
    const bool root = geteuid() == 0;
    if (root) write_file(dir, "not a directory");
    else ASSERT_EQ(mkdir(dir.c_str(), 0500), 0);
    const int count = 200000;
    const std::string done = work + "/done";
    auto b = bound_driver_start(numbers_line("", count, done));
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    RingHeader* ring = ring_of(*b.d, 0);
    ASSERT_TRUE(wait_until([&] { return (__atomic_load_n(&ring->flags, __ATOMIC_ACQUIRE) & RING_STALLED) != 0; }, 30000));
    EXPECT_FALSE(fs::exists(done));
    // Room again: the retry finds the directory writable and spools on.
    if (root) {
        ASSERT_EQ(unlink(dir.c_str()), 0);
        // The driver's own retry may make the directory first.
        ASSERT_TRUE(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) << std::strerror(errno);
        ASSERT_TRUE(fs::is_directory(dir));
    } else {
        ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    }
    ASSERT_TRUE(wait_until([&] { return fs::exists(done); }, 30000)) << "the spool was not tried again";
    bool ended = false;
    std::string got = read_to_end(*b.d, 0, &ended);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(got == numbers(count));
}

TEST_F(Spool, PlantedLinkIsNeverWrittenThrough) {
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string victim = work + "/victim";
    write_file(victim, "keep");
    const int count = 200000;
    const std::string done = work + "/done";
    auto b = bound_driver_start(numbers_line("", count, done));
    ASSERT_TRUE(b.d);
    char name[64];
    snprintf(name, sizeof name, "int%02x-%ld-0.spool", b.drv->vector, static_cast<long>(b.drv->pid));
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/" + name).c_str()), 0);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    RingHeader* ring = ring_of(*b.d, 0);
    ASSERT_TRUE(wait_until([&] { return (__atomic_load_n(&ring->flags, __ATOMIC_ACQUIRE) & RING_STALLED) != 0; }, 30000));
    usleep(100000);
    EXPECT_FALSE(fs::exists(done)) << "held back, not spooled through the link";
    bool ended = false;
    std::string got = read_to_end(*b.d, 0, &ended);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(got == numbers(count));
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(dir + "/" + name)) << "not ours to remove";
}

TEST_F(Spool, DriverStaysSmallWhileTheSpoolGrows) {
    const std::string done = work + "/done";
    const long mb = 200;
    auto b = bound_driver_start("line flood pty /bin/sh -c 'stty raw -echo; head -c " + std::to_string(mb << 20) +
                          " /dev/zero; touch " + done + "'\n");
    ASSERT_TRUE(b.d);
    long before = vm_rss_kb(b.drv->pid);
    ASSERT_GT(before, 0);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    long most = before;
    LineEntry* e = drv_line(*b.d, 0);
    // The program's end is not the driver's: the last bytes may still be
    // in the pty when `done` appears. 200 MB through a pty takes seconds,
    // but a minute or more in a sanitized build beside a loaded suite: the
    // bound is only for a run that never ends.
    EXPECT_TRUE(wait_until(
        [&] {
            most = std::max(most, vm_rss_kb(b.drv->pid));
            return fs::exists(done) && __atomic_load_n(&e->counters[CTR_RECEIVED], __ATOMIC_ACQUIRE) >= (mb << 20);
        },
        300000));
    EXPECT_EQ(static_cast<long>(e->counters[CTR_RECEIVED]), mb << 20);
    EXPECT_LT(most - before, 8 * 1024) << "resident size grew from " << before << " to " << most << " KiB";
    // And all of it comes back.
    size_t total = 0;
    bool clean = true;
    std::vector<char> buf(1 << 16);
    for (;;) {
        int16_t err = 0;
        int n = drv_read(*b.d, 0, buf.data(), buf.size(), &err);
        if (n > 0) {
            for (int i = 0; i < n; ++i) clean &= buf[i] == 0;
            total += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || err != DRV_NOTHING_YET) break;
        if (drv_arm_wakeup(*b.d, 0)) continue;
        pollfd p{drv_wait_fd(*b.d), POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) {
            ADD_FAILURE() << "no wake-up in 20 s with " << total << " bytes read";
            break;
        }
        drv_take_wakeups(*b.d);
    }
    EXPECT_EQ(total, static_cast<size_t>(mb << 20));
    EXPECT_TRUE(clean);
}

TEST_F(Spool, FilesGoWithTheirLineAndTheirDriver) {
    const std::string done = work + "/done";
    auto b = bound_driver_start(numbers_line("", 100000, done) + numbers_line("", 100000, done + "2"));
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    ASSERT_EQ(drv_connect(*b.d, 1).ax, 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(done) && fs::exists(done + "2"); }, 30000));
    ASSERT_EQ(spool_files().size(), 2u);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (auto& name : spool_files()) {
        ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    ASSERT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    EXPECT_EQ(spool_files().size(), 1u) << "disconnected: its spool is gone";
    b.d.reset();
    b.drv.reset();  // the driver stops
    EXPECT_TRUE(spool_files().empty());
}

TEST_F(Spool, StartingDriverRemovesTheSpoolsOfADeadOne) {
    const std::string done = work + "/done";
    auto dead = bound_driver_start(numbers_line("", 100000, done));
    ASSERT_TRUE(dead.d);
    ASSERT_EQ(drv_connect(*dead.d, 0).ax, 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(done); }, 30000));
    ASSERT_EQ(spool_files().size(), 1u);
    const std::string stale = spool_files()[0];
    // A running driver's spool (held under its lock) and a file of the user's.
    const std::string live = dir + "/int7f-1-0.spool";
    int held = open(live.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    write_file(dir + "/notes", "mine");
    kill(dead.drv->pid, SIGKILL);
    waitpid(dead.drv->pid, nullptr, 0);
    dead.drv->pid = -1;
    dead.d.reset();
    ASSERT_TRUE(fs::exists(dir + "/" + stale));

    auto next = bound_driver_start("line a pty /bin/cat\n");
    ASSERT_TRUE(next.d);
    EXPECT_FALSE(fs::exists(dir + "/" + stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(dir + "/notes"));
    close(held);
}

}  // namespace
