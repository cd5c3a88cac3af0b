// The real velterm from the build tree, for end-to-end tests.
//
// velterm_run(): velterm as a plain child process with standard input from
// /dev/null and its output streams captured: for what ends before the
// terminal is touched (start-up errors, usage) or fails for want of one.
//
// VeltermSession: velterm inside tmux (TmuxSession, 80 x 25 unless told),
// against the drivers of the test's VELOR_RUN (e.g. a TestDriver). Each
// session gets a scratch directory of its own as TMP (made fresh unless one
// is passed, so a second run can find the first run's screen files); VELOR is
// left unset, so the build tree's share/velor is used. The pane runs velterm
// by exec, so pid() is velterm's own process.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "driver_fixture.h"
#include "run_program.h"
#include "temp_dir.h"
#include "tmux_fixture.h"

using VeltermResult = ProgramResult;
VeltermResult velterm_run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                          int timeout_ms = 10000);

struct VeltermSession {
    static std::unique_ptr<VeltermSession> start(const std::vector<std::string>& args = {},
                                                 const std::string& tmp = "",
                                                 const std::vector<std::string>& env = {}, int cols = 80,
                                                 int rows = 25);
    ~VeltermSession();
    VeltermSession(const VeltermSession&) = delete;
    VeltermSession& operator=(const VeltermSession&) = delete;

    // The pane's rows, padded with empty rows to its height.
    std::vector<std::string> rows();
    // One row of the pane ("" beyond the last), as tmux gives it (UTF-8).
    std::string row(int r);
    // The same row with one byte per cell: ASCII as it is, every other
    // character as '?', so that byte offsets are screen columns.
    std::string cells(int r);
    // Waits for the text; on failure the pane is printed to the test log.
    bool wait_for(const std::string& text, int timeout_ms = 5000);
    // Waits until row r reads `want` (trailing blanks aside); on failure
    // the row it read is reported.
    bool wait_row(int r, const std::string& want, int timeout_ms = 5000);
    // The same for the rows from `first` on, all in one capture: a frame
    // that has reached one row may not have reached the next yet.
    bool wait_rows(int first, const std::vector<std::string>& want, int timeout_ms = 5000);
    // Waits for velterm to end; its exit status, or -1 after the time-out.
    int wait_exit(int timeout_ms = 5000);
    int pid();

    std::unique_ptr<TmuxSession> tmux;
    std::string tmp;   // velterm's TMP

private:
    VeltermSession() = default;
    bool own_tmp_ = false;
};

// One byte per character of a UTF-8 text: ASCII kept, the rest as '?'.
std::string utf8_to_cells(const std::string& text);

// Path of the velterm under test.
std::string velterm_path();

// Base of the end-to-end velterm tests: the build tree's message strings
// loaded (VELOR is set only while they load, so the sessions still find
// share/velor by themselves), a scratch directory `tmp` for the sessions,
// and a driver at 60h started by the test with the lines it needs.
struct VeltermTest : ::testing::Test {
    std::unique_ptr<TestDriver> driver;
    std::unique_ptr<Driver> d;   // this test's own binding, to read and set records
    std::string tmp;

protected:
    // `tag` names the scratch directory, so a leftover one says whose it is.
    explicit VeltermTest(std::string tag) : tag_(std::move(tag)) {}
    void SetUp() override;
    void TearDown() override;
    // One driver at 60h with this lines.conf text, and `d` bound to it.
    void start_driver(const std::string& conf);
    // The same with "line NAME pty COMMAND" items and an optional flags item.
    void start(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& flags = "");

private:
    std::string tag_;
};
