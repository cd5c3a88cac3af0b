// The Debian package: built by cpack, its contents and control fields as
// dpkg-deb shows them, and, when the tests run as root on a system without
// velor installed, installed with dpkg and removed again without a trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "driver_fixture.h"
#include "run_program.h"
#include "velor_version.h"

namespace {

// Runs cpack once for the suite and leaves the path of the resulting .deb in this string, which
// both tests read. One test queries the package file with dpkg-deb and changes nothing on the
// system. The other installs the package for real, so it needs root, a lock shared with other
// runs, and a system where velor is not yet installed. It asks dpkg's own record before, during
// and after, and looks on disk at the end as well.
std::string deb;

struct Deb : ::testing::Test {
    static void SetUpTestSuite() {
        const std::string out = test_temp_dir();
        ProgramResult r = run_program(CPACK_COMMAND, {"-G", "DEB", "-B", out, "--config",
                                                      std::string(VELOR_BUILD_DIR) + "/CPackConfig.cmake"},
                                      {}, 240000);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // If the directory held several .deb files, the last one visited would be kept, and the
        // iteration order is unspecified. With none, the string stays empty.
        for (const auto& e : std::filesystem::directory_iterator(out))
            if (e.path().extension() == ".deb") deb = e.path();
    }
    // cpack can succeed and still write no .deb, which the suite setup does not notice. The ASSERT
    // here keeps a test body from running dpkg with an empty path.
    void SetUp() override { ASSERT_FALSE(deb.empty()) << "cpack made no .deb"; }
};

bool installed(const std::string& package) {
    ProgramResult r = run_program("/usr/bin/dpkg-query", {"-W", "-f=${Status}", package});
    // The exit status alone is not enough: a package removed with its configuration kept is still
    // known to dpkg-query, as "deinstall ok config-files". An installed one reads "install ok
    // installed".
    return r.status == 0 && r.out.find("ok installed") != std::string::npos;
}

}  // namespace

TEST_F(Deb, ContentsAndControlFields) {
    ProgramResult info = run_program("/usr/bin/dpkg-deb", {"-I", deb});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Package: velor"), std::string::npos);
    // A substring match, so a package revision after the version is accepted too.
    EXPECT_NE(info.out.find("Version: " VELOR_VERSION), std::string::npos);
    // What the programs link is depended on, with tic for velhost terminfo.
    for (const char* dep : {"libc6", "libstdc++6", "libtinfo6", "ncurses-bin"})
        EXPECT_NE(info.out.find(dep), std::string::npos) << dep << "\n" << info.out;

    ProgramResult list = run_program("/usr/bin/dpkg-deb", {"-c", deb});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char* f : {"./usr/bin/velterm", "./usr/bin/veldrv", "./usr/bin/velhost", "./usr/bin/velsend",
                          "./usr/bin/velrecv", "./usr/libexec/velor/line", "./usr/libexec/velor/dial",
                          "./usr/share/velor/velor.str", "./usr/share/terminfo/v/velterm",
                          "./usr/lib/systemd/user/velor-driver.service",
                          "./usr/share/bash-completion/completions/velterm", "./usr/share/man/man1/velterm.1"})
        EXPECT_NE(list.out.find(std::string(f) + "\n"), std::string::npos) << f;
    EXPECT_EQ(list.out.find("/tests/"), std::string::npos);
}

TEST_F(Deb, InstallsAndRemovesCleanly) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: the package is not installed here";
    // One test at a time on this system (other build trees run it too).
    int lock = open("/tmp/velor-deb-test.lock", O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    // Asked only once the lock is held; earlier, the package of another run in progress could be
    // taken for one the user installed.
    if (installed("velor")) {
        close(lock);
        GTEST_SKIP() << "a velor package is installed on this system: left alone";
    }
    ProgramResult in = run_program("/usr/bin/dpkg", {"-i", deb}, {}, 120000);
    // From here on the checks are EXPECT, not ASSERT: an early return would skip the purge and
    // leave the package on the system.
    EXPECT_EQ(in.status, 0) << in.out << in.err;
    EXPECT_TRUE(installed("velor"));
    ProgramResult v = run_program("/usr/bin/velterm", {"--version"});
    EXPECT_EQ(v.out, "velterm (velor) " VELOR_VERSION "\n");
    // ncurses finds the description with no TERMINFO.
    ProgramResult tput = run_program("/usr/bin/tput", {"-T", "velterm", "cup", "1", "1"},
                                     {"TERMINFO=", "TERMINFO_DIRS="});
    EXPECT_EQ(tput.status, 0) << tput.err;

    // Purge rather than remove, so that no configuration files and no record of them stay behind.
    ProgramResult out = run_program("/usr/bin/dpkg", {"--purge", "velor"}, {}, 120000);
    EXPECT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_FALSE(installed("velor"));
    // Two of these are directories: dpkg leaves a directory that is not empty, so a stray file
    // inside one shows up here too.
    for (const char* f : {"/usr/bin/velterm", "/usr/libexec/velor", "/usr/share/velor", "/usr/share/terminfo/v/velterm"})
        EXPECT_NE(access(f, F_OK), 0) << f << " is left behind";
    close(lock);
}
