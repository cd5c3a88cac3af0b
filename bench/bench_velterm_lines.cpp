// velterm end to end on a real driver: host output through a pty line onto
// a pseudo-terminal whose output is thrown away, and the CPU an idle velterm
// uses.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../driver/driver.h"

namespace {

std::string build(const std::string& rel) { return std::string(VELOR_BUILD_DIR) + "/" + rel; }

struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/velor-bench-XXXXXX";
        if (mkdtemp(t)) path = t;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

pid_t spawn(const std::vector<std::string>& args, int fd_in_out = -1) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (fd_in_out >= 0) {
        setsid();
        ioctl(fd_in_out, TIOCSCTTY, 0);
        dup2(fd_in_out, 0);
        dup2(fd_in_out, 1);
        dup2(fd_in_out, 2);
        if (fd_in_out > 2) close(fd_in_out);
    } else {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

void reap(pid_t pid) {
    int st = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &st, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
}

// A driver at 60h in its own rendezvous directory with the given lines.
struct Daemon {
    TempDir run, tmp;
    pid_t pid = -1;
    std::unique_ptr<Driver> d;
    bool start(const std::string& conf_text) {
        setenv("VELOR_RUN", run.path.c_str(), 1);
        setenv("TMP", tmp.path.c_str(), 1);
        std::string conf = run.path + "/lines.conf";
        std::ofstream(conf) << conf_text;
        pid = spawn({build("bin/veldrv"), "start", "-i", "0x60", "-c", conf, "-f"});
        for (int i = 0; i < 500 && !d; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            d = drv_open(0x60);
        }
        return d != nullptr;
    }
    ~Daemon() {
        d.reset();
        if (pid > 0) {
            kill(pid, SIGTERM);
            reap(pid);
        }
    }
    RingHeader* ring(int line) {
        uint8_t* p = drv_params(*d, line);
        if (!p) return nullptr;
        uint32_t off = reinterpret_cast<LineParamsHead*>(p)->ring;
        if (off == 0 || off + sizeof(RingHeader) > d->size) return nullptr;
        return reinterpret_cast<RingHeader*>(d->base + off);
    }
};

// velterm on a fresh pseudo-terminal; what it draws is read and dropped.
struct Velterm {
    int master = -1;
    pid_t pid = -1;
    std::thread drain;
    bool start(const std::vector<std::string>& args) {
        int slave = -1;
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
        setenv("TERM", "xterm-256color", 1);
        std::vector<std::string> argv = {build("bin/velterm")};
        argv.insert(argv.end(), args.begin(), args.end());
        pid = spawn(argv, slave);
        close(slave);
        int fd = master;
        drain = std::thread([fd] {
            char buf[65536];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        });
        return pid > 0;
    }
    void type(const std::string& s) { (void)!write(master, s.data(), s.size()); }
    ~Velterm() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            reap(pid);
        }
        if (master >= 0) close(master);
        if (drain.joinable()) drain.join();
    }
};

void BM_CatThroughPtyLine(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    TempDir data;
    std::string file = data.path + "/big.txt";
    {
        std::ofstream f(file, std::ios::binary);
        std::string line;
        for (int i = 0; i < 60; ++i) line += static_cast<char>('!' + (i % 90));
        line += "\r\n";
        for (size_t n = 0; n < bytes; n += line.size()) f << line;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Daemon dm;
        if (!dm.start("name Bench\nline big pty /bin/cat " + file + "\n")) {
            state.SkipWithError("veldrv did not start");
            return;
        }
        Velterm vt;
        state.ResumeTiming();
        vt.start({"big"});
        // Done when the line has ended and velterm has taken every byte.
        for (;;) {
            RingHeader* r = dm.ring(0);
            if (r && (__atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) & RING_FAILED) &&
                __atomic_load_n(&r->tail, __ATOMIC_ACQUIRE) == __atomic_load_n(&r->head, __ATOMIC_ACQUIRE))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state.PauseTiming();
        vt.type("\r");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CatThroughPtyLine)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t p = s.rfind(')');
    if (p == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string cur;
    for (size_t i = p + 2; i < s.size(); ++i) {
        if (s[i] == ' ') {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += s[i];
        }
    }
    // utime and stime are fields 14 and 15 of the whole line.
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_IdleVeltermCpu(benchmark::State& state) {
    Daemon dm;
    if (!dm.start("name Bench\nline idle pty /bin/cat\n")) {
        state.SkipWithError("veldrv did not start");
        return;
    }
    Velterm vt;
    vt.start({"idle"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double used = 0, wall = 0;
    for (auto _ : state) {
        double before = cpu_seconds(vt.pid);
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        used += cpu_seconds(vt.pid) - before;
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * used / wall : 0;
}
BENCHMARK(BM_IdleVeltermCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
