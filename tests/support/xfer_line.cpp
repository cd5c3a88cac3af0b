/*
 * Sets up a loopback listener, a driver with a tcp line to it and the handoff file, then runs
 * transfer tools from the build tree against that line. open() does the steps in a fixed order,
 * since each needs the one before: the port goes into the driver's configuration, and the
 * connection has to be accepted before the test can use `host`. Tools are started by spawn_tool()
 * and reaped by tool_done(), wait_child() or the destructor. `tool` holds the pid while one is
 * running, and `status_` keeps the result of one that tool_done() has already reaped.
 */
#include "xfer_line.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

pid_t spawn_tool(const std::string& tool, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& cwd, const std::string& err_path) {
    std::string exe = std::string(VELOR_BUILD_DIR) + "/bin/" + tool;
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    // O_TRUNC drops the messages of an earlier tool, so the file holds those of the latest run.
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(e, 2);
    // 97 and, below, 98 show up as the tool's status when the directory cannot be entered or the
    // program cannot be run. _exit() leaves without the exit handlers and buffered output copied
    // from the test process.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(97);
    // putenv() stores the pointer and not a copy. That holds here because env stays in place until
    // execv() builds the new image.
    for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
    // Comes after the loop, so the variable is absent even if env sets it.
    unsetenv("VELOR_SCREEN");
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(98);
}

int wait_child(pid_t pid, int timeout_ms) {
    for (int waited = 0;; waited += 5) {
        int st = 0;
        // WNOHANG makes this a poll every 5 ms, which is what allows a time-out.
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (waited >= timeout_ms) {
            kill(pid, SIGKILL);
            // After SIGKILL the child is still reaped, so no zombie is left behind.
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

ToolRun run_tool_plain(const std::string& tool, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
    std::string dir = test_temp_dir();
    std::string err = dir + "/stderr";
    std::vector<std::string> e = env;
    // Added last, so it replaces a TMP given by the caller when spawn_tool() applies the entries
    // in order.
    e.push_back("TMP=" + dir);
    ToolRun r;
    pid_t pid = spawn_tool(tool, args, e, "", err);
    r.status = wait_child(pid, 20000);
    r.err = read_file(err);
    return r;
}

std::unique_ptr<XferLine> XferLine::open(uint16_t attr) {
    std::unique_ptr<XferLine> x(new XferLine());
    x->listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which lets the kernel choose a free one;
    // getsockname() below reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(x->listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(x->listen_fd_, 4) != 0 ||
        getsockname(x->listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ADD_FAILURE() << "no listener";
        return nullptr;
    }
    const int port = ntohs(a.sin_port);
    x->driver = TestDriver::start("name Transfer tests\nline raw commands=all tcp 127.0.0.1:" + std::to_string(port) + "\n");
    if (!x->driver) {
        ADD_FAILURE() << "no driver";
        return nullptr;
    }
    x->client = drv_open(x->driver->vector);
    if (!x->client) {
        ADD_FAILURE() << "cannot open the driver";
        return nullptr;
    }
    DrvResult c = drv_connect(*x->client, 0);
    if (c.ax != 0) {
        ADD_FAILURE() << "connect failed: " << c.bx;
        return nullptr;
    }
    pollfd p{x->listen_fd_, POLLIN, 0};
    // Waits at most 5 seconds, so that accept4() is not reached, and cannot block, when no
    // connection arrives.
    if (poll(&p, 1, 5000) != 1) {
        ADD_FAILURE() << "the driver did not connect";
        return nullptr;
    }
    x->host.fd = accept4(x->listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    drv_info(*x->client)->current = 0;

    x->tmp = test_temp_dir();
    x->err_path_ = x->tmp + "/tool.err";
    const int v = x->driver->vector;
    // Two 16-bit values, low byte first: the driver's vector, then the attribute. Vector 60h with
    // attribute 07h gives 60 00 07 00.
    const std::string inf = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8), static_cast<char>(attr & 0xFF),
                             static_cast<char>(attr >> 8)};
    write_file(x->tmp + "/velor.inf", inf);
    return x;
}

XferLine::~XferLine() {
    // A tool still running is killed and reaped before its line is taken away; the client's
    // binding is released before the driver stops.
    if (tool > 0) {
        kill(tool, SIGKILL);
        waitpid(tool, nullptr, 0);
    }
    if (host.fd >= 0) close(host.fd);
    if (listen_fd_ >= 0) close(listen_fd_);
    client.reset();
    driver.reset();
}

void XferLine::start_tool(const std::string& name, const std::vector<std::string>& args, const std::string& cwd) {
    // Forgets the status of an earlier tool, so wait_tool() cannot return it for this one.
    status_ = -1;
    std::vector<std::string> env{"TMP=" + tmp, "VELOR_RUN=" + driver->run_dir};
    tool = spawn_tool(name, args, env, cwd, err_path_);
}

bool XferLine::tool_done() {
    if (tool <= 0) return true;
    int st = 0;
    if (waitpid(tool, &st, WNOHANG) != tool) return false;
    // The child is reaped here and cannot be waited for again, so its status is kept and the pid
    // cleared.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    tool = -1;
    return true;
}

int XferLine::wait_tool(int timeout_ms) {
    if (tool <= 0) {
        int st = status_;
        // A kept status is handed out once; a second call without a new tool returns -1.
        status_ = -1;
        return st;
    }
    int st = wait_child(tool, timeout_ms);
    tool = -1;
    return st;
}

std::string XferLine::tool_err() const { return read_file(err_path_); }
