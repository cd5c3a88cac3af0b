// A real driver line for transfer tests: a TestDriver with one tcp line to a
// listener of the test, connected, made current, with a handoff file in a
// fresh TMP. The test holds the host end of the line (`host`); the PC side
// is the link in this process (`client`) or a transfer tool started with
// start_tool().
#pragma once
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "driver/driver.h"
#include "driver_fixture.h"
#include "frame_peer.h"
#include "test_files.h"

struct XferLine {
    // Null (with a test failure) when the line cannot be set up.
    static std::unique_ptr<XferLine> open(uint16_t attr = 0x07);
    ~XferLine();
    XferLine(const XferLine&) = delete;
    XferLine& operator=(const XferLine&) = delete;

    // Starts bin/<tool> with TMP set, standard input and output on /dev/null
    // and standard error kept for tool_err(); cwd "" keeps the test's.
    void start_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd = "");
    // The tool's exit status (128 + signal), or -1 after the time-out (the
    // tool is then killed).
    int wait_tool(int timeout_ms = 20000);
    std::string tool_err() const;
    // True once the tool has ended (its status is kept for wait_tool).
    bool tool_done();

    std::unique_ptr<TestDriver> driver;
    std::unique_ptr<Driver> client;   // this process's binding, current line 0
    std::string tmp;                  // TMP with velor.inf
    FramePeer host;                   // the host end of the line
    pid_t tool = -1;

private:
    XferLine() = default;
    int listen_fd_ = -1;
    int status_ = -1;
    std::string err_path_;
};

// Runs bin/<tool> with no line at all (usage errors, binding failures).
struct ToolRun {
    int status = -1;
    std::string err;
};
ToolRun run_tool_plain(const std::string& tool, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {});

