// velhost builds alone on a remote host: the host/ folder copied as it
// stands, built with the command its README gives and nothing but a C++17
// compiler, makes a velhost that runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_program.h"
#include "test_files.h"

namespace {

// The build line of host/README.md: its indented line that starts with c++.
std::string documented_build() {
    std::ifstream in(std::string(VELOR_SOURCE_DIR) + "/host/README.md");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("    c++ ", 0) == 0) return line.substr(4);
    return {};
}

TEST(VelhostAlone, BuildsFromItsFolderWithTheDocumentedCommand) {
    const std::string build = documented_build();
    ASSERT_FALSE(build.empty()) << "host/README.md gives no build line";
    char tmpl[] = "/tmp/velor-host-alone-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = std::filesystem::path(tmpl) / "velor-host";
    // As `scp -r host remote:velor-host` copies it.
    std::filesystem::copy(std::string(VELOR_SOURCE_DIR) + "/host", dir, std::filesystem::copy_options::recursive);
    ProgramResult r = run_program("/bin/sh", {"-c", "cd '" + dir.string() + "' && " + build}, {}, 240000);
    EXPECT_EQ(r.status, 0) << build << "\n" << r.err;
    ProgramResult v = run_program((dir / "velhost").string(), {"--version"});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.out.find("velhost"), std::string::npos) << v.out;
    std::filesystem::remove_all(tmpl);
}

}  // namespace
