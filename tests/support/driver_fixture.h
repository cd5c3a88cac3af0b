// A real line driver for tests: veldrv from the build tree, in the
// foreground, in a private rendezvous directory.
//
// TestDriver::start writes the line table to a file and runs
// `veldrv start -f -c FILE [-i V]`; it returns once drv_open(vector)
// succeeds (null if the driver did not come up). The first live TestDriver
// of a test makes a fresh VELOR_RUN and sets it in the test's environment;
// drivers started while it lives share it, so a test can run several, and
// VELOR_SPOOL, unless set already, names a directory inside it. The
// destructor stops the driver (SIGTERM, SIGKILL if it lingers).
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>

#include "driver/driver.h"

struct TestDriver {
    std::string run_dir;
    std::string conf_path;  // the line table written for it ("" with no_table)
    int vector = -1;
    pid_t pid = -1;
    int err_fd = -1;        // its standard error, when logged
    std::string log;        // what wait_log has read of it so far
    static std::unique_ptr<TestDriver> start(const std::string& lines_conf_text, int vector = -1);

    // As start, with the driver's standard error (its log in the
    // foreground) kept for wait_log. With no_table no -c is given, so the
    // driver looks for its table itself.
    static std::unique_ptr<TestDriver> start_logged(const std::string& lines_conf_text, int vector,
                                                    bool no_table = false);
    // Reads the log until `text` appears in it (true) or timeout_ms passes.
    bool wait_log(const std::string& text, int timeout_ms = 5000);
    static std::unique_ptr<TestDriver> launch(const std::string& lines_conf_text, int vector, bool no_table,
                                              bool logged);
    ~TestDriver();
};

// A driver and the test's own binding to it, for tests that make the
// driver calls themselves; d is null when the driver did not come up.
struct BoundDriver {
    std::unique_ptr<TestDriver> drv;
    std::unique_ptr<Driver> d;
};
BoundDriver bound_driver_start(const std::string& lines_conf_text);

// Reads what line `line` of a bound driver receives until `want` has been
// seen, the line is lost (*ended), an error other than "nothing yet", or
// timeout_ms; sleeps in poll on wake-ups meanwhile.
std::string read_line_until(Driver& d, int line, const std::string& want, int timeout_ms = 5000,
                            bool* ended = nullptr);

// Polls line `line`'s entry until it is in `state` (LINE_CONNECTED, ...);
// false after timeout_ms.
bool wait_line_state(Driver& d, int line, uint16_t state, int timeout_ms = 10000);

// Reads line `line` through the socket's DRV_READ call alone (not the
// mapped ring), as a client written against the socket does, until it reads
// as lost (true); false after timeout_ms or on another error.
bool read_line_by_calls(Driver& d, int line, std::string& got, int timeout_ms = 30000);

// A fresh private directory, removed with everything in it when the test
// program ends.
std::string test_temp_dir();

// A path inside the build tree, e.g. build_path("bin/veldrv").
std::string build_path(const std::string& rel);
