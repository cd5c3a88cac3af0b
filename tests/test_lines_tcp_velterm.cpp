// A raw TCP line in velterm against a real HTTP server: the request typed
// with Enter as the line's newline option sends it, and the response's
// LF-only body shown as its lfcr option asks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver/driver.h"
#include "driver_fixture.h"
#include "test_files.h"
#include "velterm_fixture.h"

namespace {

// python3's http.server on a free loopback port, serving `dir`.
struct HttpServer {
    pid_t pid = -1;
    int port = 0;
    int out = -1;   // its standard output, open while it runs: it may write there

    explicit HttpServer(const std::string& dir) {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        out = pipe_fds[0];
        pid = fork();
        if (pid == 0) {
            dup2(pipe_fds[1], 1);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                   dir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipe_fds[1]);
        // "Serving HTTP on 127.0.0.1 port N ..." comes once it listens.
        std::string said;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid > 0 && std::chrono::steady_clock::now() < end) {
            size_t at = said.find(" port ");
            if (at != std::string::npos && said.find(' ', at + 6) != std::string::npos) {
                port = std::atoi(said.c_str() + at + 6);
                break;
            }
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 1000) < 0) break;
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char buf[256];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, static_cast<size_t>(n));
        }
    }
    ~HttpServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
};

TEST(TcpLineInVelterm, AnHttpRequestGetsItsWholeResponse) {
    struct Case {
        const char* options;
        bool lf_cr;
    } cases[] = {
        {"newline=crlf lfcr=on", true},
        {"profile=xterm newline=lf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string dir = test_temp_dir();
        write_file(dir + "/hello.txt", "one\ntwo\nthree\n");
        HttpServer http(dir);
        ASSERT_GT(http.port, 0) << "python3 -m http.server did not start";
        auto drv = TestDriver::start("name Web\nline web " + std::string(c.options) + " tcp 127.0.0.1:" +
                                     std::to_string(http.port) + "\n");
        ASSERT_TRUE(drv);
        auto d = drv_open(drv->vector);
        ASSERT_TRUE(d);
        auto vs = VeltermSession::start({"web"});
        ASSERT_TRUE(vs);
        ASSERT_TRUE(wait_line_state(*d, 0, LINE_CONNECTED));

        // The server reads the request up to its empty line: with Enter
        // sending a lone CR it would wait for ever.
        vs->tmux->send_literal("GET /hello.txt HTTP/1.0");
        vs->tmux->send_keys({"Enter"});
        vs->tmux->send_keys({"Enter"});
        ASSERT_TRUE(vs->wait_for("HTTP/1.0 200 OK", 10000));
        ASSERT_TRUE(vs->wait_for("Content-Length: 14"));
        ASSERT_TRUE(vs->wait_for("three"));

        // The headers end in CR LF; the body's lines in LF alone.
        int one = -1;
        for (int r = 0; r < 24 && one < 0; ++r)
            if (vs->cells(r).rfind("one", 0) == 0) one = r;
        ASSERT_GE(one, 0) << vs->tmux->capture();
        EXPECT_EQ(vs->cells(one + 1).find("two"), c.lf_cr ? 0u : 3u) << vs->tmux->capture();
        EXPECT_EQ(vs->cells(one + 2).find("three"), c.lf_cr ? 0u : 6u) << vs->tmux->capture();
    }
}

}  // namespace
