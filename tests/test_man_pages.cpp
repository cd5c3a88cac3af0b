// The manual pages as built: each one there, clean under mandoc's lint and
// man's own warnings, and lines.conf(5) naming every line option.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "driver_fixture.h"
#include "run_program.h"
#include "test_files.h"

namespace {

// Paths are relative to the built share/man directory; a page added to the build is checked only
// once it is listed here.
const char* const pages[] = {"man1/velterm.1", "man1/veldrv.1",  "man1/velhost.1",
                             "man1/velsend.1", "man1/velrecv.1", "man5/lines.conf.5"};

std::string page_path(const std::string& page) { return build_path("share/man/" + page); }

}  // namespace

TEST(ManPages, BuiltAndCleanUnderLint) {
    if (access("/usr/bin/mandoc", X_OK) != 0) GTEST_SKIP() << "mandoc is not installed";
    // A page that is not readable ends the whole test, while lint or formatting failures are
    // collected page by page.
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        ASSERT_EQ(access(page_path(page).c_str(), R_OK), 0) << "not built (is scdoc installed?)";
        ProgramResult lint = run_program("/usr/bin/mandoc", {"-T", "lint", "-W", "error", page_path(page)});
        EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
        // -l takes the path as a local file, and -Z stops ahead of the final output stage, so the
        // page is formatted without being displayed. Formatter warnings arrive on standard error,
        // which is why it must be empty as well as the status zero.
        ProgramResult man = run_program("/usr/bin/man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page_path(page)},
                                        {"MANROFFSEQ=", "LC_ALL=C.UTF-8"});
        EXPECT_EQ(man.status, 0);
        EXPECT_EQ(man.err, "");
    }
}

TEST(ManPages, TheLineTablePageNamesEveryOptionAndKind) {
    // The page is read as built, in its roff source form, so words are looked for before any
    // formatting could break or hyphenate them.
    const std::string text = read_file(page_path("man5/lines.conf.5"));
    ASSERT_FALSE(text.empty());
    for (const char* word : {"profile", "charset", "spool", "history", "commands", "newline", "lfcr", "init",
                             "dialcmd", "defaults", "pty", "tcp", "telnet", "serial", "modem", "dial", "rtscts",
                             "xonxoff"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
}
