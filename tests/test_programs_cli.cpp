// Every program's command line by the common conventions: --help and
// --version on standard output with exit 0, a bad option named on standard
// error with the program's usage exit code, and "--" ending the options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "velor_version.h"

namespace {

struct Program {
    const char* name;
    const char* dir;   // under the build tree
    int usage_exit;    // the program's exit code for a usage error
};
const Program programs[] = {
    {"velterm", "bin", 1}, {"veldrv", "bin", 2},         {"velsend", "bin", 1},         {"velrecv", "bin", 1},
    {"velhost", "bin", 2}, {"line", "share/velor", 1}, {"dial", "share/velor", 1},
};

std::string path_of(const Program& p) { return std::string(VELOR_BUILD_DIR) + "/" + p.dir + "/" + p.name; }

struct Cli : ::testing::Test {
    std::string run_dir;
    std::vector<std::string> env;
    void SetUp() override {
        char templ[] = "/tmp/velor-cli-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        run_dir = templ;
        // No driver anywhere, and no handoff file: nothing may be reached.
        env = {"VELOR_RUN=" + run_dir, "TMP=" + run_dir};
    }
    void TearDown() override { rmdir(run_dir.c_str()); }
};

}  // namespace

TEST_F(Cli, HelpVersionAndBadOptionOfEveryProgram) {
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        for (const char* help : {"--help", "-h"}) {
            ProgramResult r = run_program(path_of(p), {help}, env);
            EXPECT_EQ(r.status, 0) << help;
            EXPECT_NE(r.out.find("usage"), std::string::npos) << help << ": " << r.out;
            EXPECT_EQ(r.err, "") << help;
        }
        ProgramResult v = run_program(path_of(p), {"--version"}, env);
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.out, std::string(p.name) + " (velor) " VELOR_VERSION "\n");
        EXPECT_EQ(v.err, "");

        ProgramResult bad = run_program(path_of(p), {"--no-such-option"}, env);
        EXPECT_EQ(bad.status, p.usage_exit);
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find("--no-such-option"), std::string::npos) << bad.err;
    }
}

TEST_F(Cli, UsageErrorsSayWhatWasWrong) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
        const char* said;   // in standard error
    } cases[] = {
        {"veldrv", {"start", "-i"}, 2, "'-i' needs an argument"},
        {"veldrv", {"list", "-f"}, 2, "unknown option '-f'"},
        {"veldrv", {"stop", "extra"}, 2, "unexpected argument \"extra\""},
        {"velhost", {}, 2, "a command is needed"},
        {"velhost", {"put", "--frob", "x"}, 2, "unknown option '--frob'"},
        {"velsend", {"-y", "file"}, 1, "unknown option '-y'"},
        {"velsend", {"-x0", "file"}, 1, "-x takes a packet size of 1 to 8192 bytes"},
        {"velrecv", {"-q", "dir"}, 1, "unknown option '-q'"},
        // "--" ends the options: what follows is a form, not --help.
        {"velterm", {"--", "--help"}, 1, "no line driver"},
        {"velsend", {"--", "--help"}, 1, "cannot reach the line driver"},
    };
    for (const Case& c : cases) {
        std::string args;
        for (auto& a : c.args) args += " " + a;
        SCOPED_TRACE(c.program + args);
        ProgramResult r = run_program(std::string(VELOR_BUILD_DIR) + "/bin/" + c.program, c.args, env);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

TEST_F(Cli, SubcommandHelpOfTheDriver) {
    ProgramResult r = run_program(std::string(VELOR_BUILD_DIR) + "/bin/veldrv", {"start", "--help"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("veldrv start"), std::string::npos);
}
