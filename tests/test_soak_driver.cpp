// Soak of veldrv: ten pty lines whose programs write sequence-numbered
// lines without pause, while client processes attach, read for a while and
// leave: cleanly, killed with SIGKILL (also holding an armed wake-up, or a
// line in command use), or killed from outside while they sleep. Whatever
// the clients do, every line's bytes reach the clients that follow, none
// lost, none twice, in order; the driver's memory stays put; and at the end
// it still answers, every line still connected and none left busy.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "driver/driver.h"
#include "driver_fixture.h"
#include "test_clock.h"

namespace {

constexpr int LINES = 10;
constexpr size_t LOG_BYTES = 24u << 20;   // what one line may pass in the run
constexpr int RUN_MS = 12000;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif
#else
constexpr bool SANITIZED_BUILD = false;
#endif

// What the clients of one line have read, in order, in memory shared with
// this process. Clients read straight into it and publish the new length
// before anything can end them: they kill themselves only after that, and
// the test kills a client from outside only once it says it is asleep.
struct LineLog {
    std::atomic<uint64_t> len;
    std::atomic<int> asleep;
    char bytes[1];
};

LineLog* map_log() {
    void* p = mmap(nullptr, sizeof(LineLog) + LOG_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<LineLog*>(p);
}



long rss_kb(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kb = atol(line + 6);
    fclose(f);
    return kb;
}

enum ClientEnd { END_CLEAN, END_KILL_ARMED, END_KILL_COMMAND, END_QUICK, END_KILLED_ASLEEP };

// One client's life, in a child process; never returns.
[[noreturn]] void client(int vector, int line, LineLog* log, ClientEnd how, size_t quota) {
    std::unique_ptr<Driver> d = drv_open(vector);
    if (!d) _exit(3);
    size_t taken = 0;
    const int64_t give_up = now_ms() + 3000;
    while (taken < quota && now_ms() < give_up) {
        uint64_t at = log->len.load();
        size_t room = std::min<size_t>(4096, LOG_BYTES - at);
        if (room == 0) break;
        int16_t err = 0;
        int n = drv_read(*d, line, log->bytes + at, room, &err);
        if (n > 0) {
            log->len.store(at + static_cast<uint64_t>(n));
            taken += static_cast<size_t>(n);
            if (how == END_QUICK) break;
            continue;
        }
        if (n == 0 || err != DRV_NOTHING_YET) _exit(4);
        if (drv_arm_wakeup(*d, line)) continue;
        pollfd p{drv_wait_fd(*d), POLLIN, 0};
        poll(&p, 1, 200);
        drv_take_wakeups(*d);
    }
    switch (how) {
    case END_CLEAN:
    case END_QUICK:
        d.reset();
        _exit(0);
    case END_KILL_ARMED:
        drv_arm_wakeup(*d, line);
        raise(SIGKILL);
        break;
    case END_KILL_COMMAND:
        drv_command_mode(*d, line, 1);
        raise(SIGKILL);
        break;
    case END_KILLED_ASLEEP:
        log->asleep.store(1);
        for (;;) pause();   // the test kills it
    }
    _exit(0);
}

// The log must be "<tag> 0", "<tag> 1", ... each ended by CR LF (the pty's
// line end), with at most an unfinished line at its end. Returns the lines
// seen, or -1 with *why set.
long check_sequence(std::string_view text, int tag, std::string* why) {
    long expect = 0;
    size_t at = 0;
    const std::string prefix = std::to_string(tag) + " ";
    char want[48];
    while (at < text.size()) {
        const int wn = snprintf(want, sizeof want, "%s%ld", prefix.c_str(), expect);
        const std::string_view w(want, static_cast<size_t>(wn));
        const size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) {
            // The unfinished last line must still be a prefix of the next,
            // and may have stopped between its CR and its LF.
            const std::string whole = std::string(w) + "\r";
            if (std::string_view(whole).substr(0, text.size() - at) != text.substr(at)) {
                *why = "bad tail at byte " + std::to_string(at) + ": " + std::string(text.substr(at, 40));
                return -1;
            }
            break;
        }
        if (text.substr(at, end - at) != w) {
            *why = "byte " + std::to_string(at) + ": wanted \"" + std::string(w) + "\", got \"" +
                   std::string(text.substr(at, std::min<size_t>(end - at, 40))) + "\"";
            return -1;
        }
        ++expect;
        at = end + 2;
    }
    return expect;
}

TEST(SoakDriver, TenBusyLinesSurviveClientsComingGoingAndKilled) {
    std::string conf = "name Soak\n";
    for (int i = 0; i < LINES; ++i)
        conf += "line s" + std::to_string(i) + " pty /bin/sh -c 'i=0; while :; do echo \"" + std::to_string(i) +
                " $i\"; i=$((i+1)); done'\n";
    std::unique_ptr<TestDriver> drv = TestDriver::start(conf);
    ASSERT_TRUE(drv);
    std::unique_ptr<Driver> d = drv_open(drv->vector);
    ASSERT_TRUE(d);
    for (int i = 0; i < LINES; ++i) ASSERT_EQ(drv_connect(*d, i).ax, 0) << "line " << i;

    std::vector<LineLog*> logs;
    for (int i = 0; i < LINES; ++i) {
        logs.push_back(map_log());
        ASSERT_TRUE(logs.back());
    }
    std::vector<pid_t> running(LINES, -1);
    std::vector<int> ends(5, 0);
    std::mt19937 rng(20261222);
    auto cleanup = [&] {
        for (pid_t& p : running) {
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
                p = -1;
            }
        }
    };

    const int64_t start = now_ms();
    long rss_warm = -1;
    while (now_ms() - start < RUN_MS) {
        if (rss_warm < 0 && now_ms() - start > 3000) rss_warm = rss_kb(drv->pid);
        for (int i = 0; i < LINES; ++i) {
            if (running[i] > 0) {
                // A client asleep at its end has published all it read.
                if (logs[i]->asleep.load()) kill(running[i], SIGKILL);
                int st = 0;
                pid_t r = waitpid(running[i], &st, WNOHANG);
                if (r == 0) continue;
                running[i] = -1;
                if (WIFEXITED(st) && WEXITSTATUS(st) != 0) {
                    cleanup();
                    FAIL() << "a client of line " << i << " failed with " << WEXITSTATUS(st);
                }
            }
            if (logs[i]->len.load() + 65536 > LOG_BYTES) continue;   // this line has passed enough
            const ClientEnd how = static_cast<ClientEnd>(rng() % 5);
            const size_t quota = 1024 + rng() % (512 * 1024);
            logs[i]->asleep.store(0);
            pid_t pid = fork();
            if (pid == 0) client(drv->vector, i, logs[i], how, quota);
            ASSERT_GT(pid, 0);
            running[i] = pid;
            ends[how]++;
        }
        poll(nullptr, 0, 10);
    }
    cleanup();
    const long rss_end = rss_kb(drv->pid);

    // Nothing lost, nothing twice, nothing out of order; and every line got
    // through a good deal of output.
    for (int i = 0; i < LINES; ++i) {
        uint64_t n = logs[i]->len.load();
        std::string why;
        long seen = check_sequence(std::string_view(logs[i]->bytes, n), i, &why);
        EXPECT_GE(seen, 0) << "line " << i << ": " << why;
        EXPECT_GT(n, 64u * 1024) << "line " << i << " passed too little to tell";
    }
    for (int k = 0; k < 5; ++k) EXPECT_GT(ends[k], 0) << "client end " << k << " never happened";

    // The driver's memory does not grow with what passes through it. Under
    // AddressSanitizer freed blocks sit in its quarantine, so the driver of
    // that build grows with every allocation made; the plain build measures.
    ASSERT_GT(rss_warm, 0);
    if (!SANITIZED_BUILD) {
        EXPECT_LT(rss_end, rss_warm + 4096) << "veldrv grew from " << rss_warm << " KiB to " << rss_end << " KiB";
    }

    // Still answering: a fresh client binds, every line is connected (none
    // left in command use by a killed client), and a line still reads on
    // from where the last client stopped.
    std::unique_ptr<Driver> after = drv_open(drv->vector);
    ASSERT_TRUE(after);
    for (int i = 0; i < LINES; ++i) {
        LineEntry* e = drv_line(*after, i);
        ASSERT_TRUE(e);
        int64_t until = now_ms() + 3000;
        while (e->state != LINE_CONNECTED && now_ms() < until) poll(nullptr, 0, 20);
        EXPECT_EQ(e->state, LINE_CONNECTED) << "line " << i;
    }
    logs[0]->len.store(logs[0]->len.load());
    const uint64_t before = logs[0]->len.load();
    std::string more = read_line_until(*after, 0, "\r\n0 ", 3000);
    std::string joined = std::string(logs[0]->bytes, before) + more;
    std::string why;
    EXPECT_GE(check_sequence(joined.substr(0, joined.rfind("\r\n") + 2), 0, &why), 0) << why;
    EXPECT_FALSE(more.empty());

    for (int i = 0; i < LINES; ++i) {
        drv_disconnect(*after, i);
        munmap(logs[i], sizeof(LineLog) + LOG_BYTES);
    }
}

}  // namespace
