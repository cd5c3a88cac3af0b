// Starting programs: exit statuses, start failures, what the child inherits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/paths.h"
#include "console/terminal.h"
#include "term/velterm.h"
#include "test_files.h"

namespace {

// Drives spawn_and_wait with real child processes and checks what comes back: an exit status, 128
// plus the number of the signal that ended the child, or -1 with an errno value when nothing could
// be started. run_sh names /bin/sh by its full path with the search flag off, so its scripts start
// without a PATH lookup. The fixture opens the console headless before each test and makes a
// scratch directory, through which a child can hand back what it saw in its environment.
int run_sh(const std::string& script, int* err = nullptr) {
    std::vector<std::string> words = {"sh", "-c", script};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // The argument array must end in a null pointer. Its other entries point into words, which has
    // to outlive the call.
    argv.push_back(nullptr);
    int e = 0;
    int r = spawn_and_wait("/bin/sh", argv.data(), false, err ? err : &e);
    return r;
}

struct SpawnTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        con_open_headless();
        char tmpl[] = "/tmp/velterm-spawn-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

}  // namespace

TEST_F(SpawnTest, ExitStatusAndSignals) {
    struct Case { const char* script; int status; } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 16", 16},
        {"kill -KILL $$", 128 + 9},
        {"kill -TERM $$", 128 + 15},
        // velterm ignores SIGINT while it waits; the child must not.
        {"kill -INT $$", 128 + 2},
    };
    for (const auto& c : cases) EXPECT_EQ(run_sh(c.script), c.status) << c.script;
}

TEST_F(SpawnTest, StartFailureGivesErrno) {
    char name[] = "velor-no-such-program";
    char* argv[] = {name, nullptr};
    for (bool search : {false, true}) {
        int err = 0;
        // A bare name for the PATH search, a full path into the empty scratch directory without
        // it: both must report ENOENT, which is 2.
        std::string path = search ? "velor-no-such-program" : dir + "/velor-no-such-program";
        EXPECT_EQ(spawn_and_wait(path, argv, search, &err), -1);
        EXPECT_EQ(err, 2);
    }
}

TEST_F(SpawnTest, ChildPathEndsWithProgramDir) {
    char name[] = "true";
    char* argv[] = {name, nullptr};
    int err = 0;
    EXPECT_EQ(spawn_and_wait("true", argv, true, &err), 0);

    std::string out = dir + "/path";
    ASSERT_EQ(run_sh("printf %s \"$PATH\" > '" + out + "'"), 0);
    std::string path = read_file(out);
    // With the colon in front, the match proves a whole PATH entry that comes last, after other
    // entries.
    std::string tail = ":" + program_dir();
    ASSERT_GE(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    // velterm's own environment is left as it was.
    EXPECT_EQ(std::string(getenv("PATH")).find(tail), std::string::npos);
}

TEST_F(SpawnTest, ProgramDirIsSearched) {
    // The transfer tools are found this way wherever velterm is installed.
    std::string name = "velor-spawn-probe-" + std::to_string(getpid());
    std::string file = program_dir() + "/" + name;
    {
        // The inner scope closes the file before it is run; Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream f(file);
        f << "#!/bin/sh\nexit 7\n";
    }
    chmod(file.c_str(), 0755);
    std::vector<char> n(name.begin(), name.end());
    n.push_back('\0');
    char* argv[] = {n.data(), nullptr};
    int err = 0;
    int r = spawn_and_wait(name, argv, true, &err);
    unlink(file.c_str());
    EXPECT_EQ(r, 7);
}
