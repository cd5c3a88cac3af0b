// The Debian package: built by cpack, its contents and control fields as
// dpkg-deb shows them, installed with dpkg into a private root and removed
// again without a trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "driver_fixture.h"
#include "run_program.h"
#include "test_files.h"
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

// Installed with dpkg into a private root with its own database and log, so
// the machine that runs the test is never touched: what dpkg unpacks, the
// programs run from there, and a purge that leaves nothing behind.
TEST_F(Deb, InstallsAndRemovesCleanly) {
    // No maintainer scripts: the package is plain files, nothing runs as
    // root when it is installed or removed.
    const std::string control = test_temp_dir();
    ProgramResult ctl = run_program("/usr/bin/dpkg-deb", {"-e", deb, control});
    ASSERT_EQ(ctl.status, 0) << ctl.err;
    for (const char* script : {"preinst", "postinst", "prerm", "postrm", "config", "triggers"})
        EXPECT_NE(access((control + "/" + script).c_str(), F_OK), 0) << script << " in the package";

    const std::string root = test_temp_dir(), admin = root + "/var/lib/dpkg";
    for (const char* d : {"", "/info", "/updates", "/triggers"})
        ASSERT_TRUE(std::filesystem::create_directories(admin + d) || std::filesystem::is_directory(admin + d));
    write_file(admin + "/status", "");
    // The libraries it depends on are the machine's, not in this database.
    const std::vector<std::string> dpkg = {"--root=" + root, "--admindir=" + admin, "--log=" + root + "/dpkg.log",
                                           "--force-not-root", "--force-depends"};
    auto run_dpkg = [&](std::vector<std::string> args) {
        args.insert(args.begin(), dpkg.begin(), dpkg.end());
        return run_program("/usr/bin/dpkg", args, {}, 120000);
    };
    auto status = [&] {
        return run_program("/usr/bin/dpkg-query", {"--admindir=" + admin, "-W", "-f=${Status}", "velor"}).out;
    };

    ProgramResult in = run_dpkg({"-i", deb});
    ASSERT_EQ(in.status, 0) << in.out << in.err;
    EXPECT_EQ(status(), "install ok installed");

    // The installed programs, with no VELOR or TERMINFO: they find their
    // strings, helpers and description beside them.
    const std::string usr = root + "/usr";
    unsetenv("VELOR");
    unsetenv("TERMINFO");
    ProgramResult v = run_program(usr + "/bin/velterm", {"--version"});
    EXPECT_EQ(v.out, "velterm (velor) " VELOR_VERSION "\n") << v.err;
    for (const char* prog : {"bin/veldrv", "bin/velhost", "bin/velsend", "bin/velrecv"}) {
        ProgramResult r = run_program(usr + "/" + prog, {"--version"});
        EXPECT_EQ(r.status, 0) << prog << ": " << r.err;
        EXPECT_NE(r.out.find(VELOR_VERSION), std::string::npos) << prog << ": " << r.out;
    }
    ProgramResult help = run_program(usr + "/bin/velterm", {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("usage: velterm"), std::string::npos) << help.out;
    ProgramResult line = run_program(usr + "/libexec/velor/line", {"--help"});
    EXPECT_EQ(line.status, 0) << line.err;
    EXPECT_NE(line.out.find("usage: line"), std::string::npos) << line.out;
    ProgramResult tput = run_program("/usr/bin/tput", {"-T", "velterm", "cup", "1", "1"},
                                     {"TERMINFO=", "TERMINFO_DIRS=" + usr + "/share/terminfo"});
    EXPECT_EQ(tput.status, 0) << tput.err;
    EXPECT_EQ(tput.out, "\x1b[2;2H");

    ProgramResult out = run_dpkg({"--purge", "velor"});
    EXPECT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_EQ(status().find("installed"), std::string::npos) << status();
    // Nothing but dpkg's own records is left in the root.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = e.path().string().substr(root.size());
        if (rel == "/dpkg.log" || rel.rfind("/var", 0) == 0) continue;
        ADD_FAILURE() << rel << " is left behind";
    }
}
