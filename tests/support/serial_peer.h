// The far end of serial and modem lines for tests: a pseudo-terminal whose
// slave stands in for the device, and a scripted modem on its master.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One pseudo-terminal: the slave is the line's device, the master its far end.
struct Pty {
    int master = -1, slave = -1;
    std::string name;  // the slave's path
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    // LCK..pts_N, as the driver names its lock file.
    std::string lock_name() const;
};

// Reads fd (a far end) until `want` came or time ran out; what came.
std::string pty_read_until(int fd, const std::string& want, int timeout_ms = 5000);

// A modem on the far end of a Pty: it reads commands ending in CR (and
// "+++" with no CR), keeps them in order, and answers from its script (a
// command's start and its answer; OK for any other; "" for no answer).
struct ScriptedModem {
    Pty& pty;
    std::mutex lock;
    std::vector<std::string> heard;
    std::vector<std::pair<std::string, std::string>> script;
    bool echo = false;    // echo what it reads, as a modem does before ATE0
    bool silent = false;  // answer nothing
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit ScriptedModem(Pty& p) : pty(p) {}
    ~ScriptedModem();
    ScriptedModem(const ScriptedModem&) = delete;
    ScriptedModem& operator=(const ScriptedModem&) = delete;
    void start();
    // The last matching entry wins.
    void answer(const std::string& command, const std::string& reply);
    std::vector<std::string> commands();
    bool heard_command(const std::string& c);
    void run();
};
