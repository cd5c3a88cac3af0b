// What velterm writes to a host that does not read: a flood of report
// requests from a host in raw mode that then sleeps. velterm stays
// responsive (the menu, the leave key), keeps the line, and the keys typed
// meanwhile reach the host in order once it reads again.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "console/strings.h"
#include "driver/driver.h"
#include "test_files.h"
#include "velterm_fixture.h"

namespace {

struct HostWrites : VeltermTest {
    HostWrites() : VeltermTest("velterm-host-writes") {}
    bool exists(const std::string& name) { return access((tmp + "/" + name).c_str(), F_OK) == 0; }
};

}  // namespace

TEST_F(HostWrites, AReportFloodIntoAHostThatDoesNotReadFreezesNothing) {
    // The host asks for 30,000 cursor reports and reads nothing until GO
    // appears; then it takes everything up to "END!" and a line feed. A
    // second flood is left unread when velterm leaves.
    const std::string body =
        "cd " + tmp + "\n"
        "stty raw -echo\n"
        "flood() { printf '\\033[6n%.0s' $(seq 30000); }\n"
        "flood; printf 'flooded-one\\r\\n'\n"
        "while [ ! -e GO ]; do sleep 0.05; done\n"
        "sed -n '/END!/{p;q;}' > got.part && mv got.part got\n"
        "printf 'got-all\\r\\n'\n"
        "flood; printf 'flooded-two\\r\\n'\n"
        "exec sleep 600\n";
    write_file(tmp + "/host.sh", body);
    start_driver("name Writes\nline dsr profile=xterm pty /bin/sh " + tmp + "/host.sh\n");
    auto s = VeltermSession::start({"dsr"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("flooded-one", 20000));

    // Keys, the menu and back, more keys: all act while the host sleeps.
    s->tmux->send_literal("abc");
    s->tmux->send_keys({"C-]", "m"});
    ASSERT_TRUE(s->wait_for(con_str(6)));
    s->tmux->send_keys({"M-F1"});
    ASSERT_TRUE(s->wait_for("flooded-one"));
    s->tmux->send_literal("def");
    s->tmux->send_literal("END!");
    s->tmux->send_keys({"C-j"});

    write_file(tmp + "/GO", "");
    ASSERT_TRUE(s->wait_for("got-all", 30000));
    const std::string got = read_file(tmp + "/got");
    const size_t abc = got.find("abc"), def = got.find("def"), end = got.find("END!");
    ASSERT_NE(abc, std::string::npos) << got.size() << " " << got.substr(0, 80);
    ASSERT_NE(def, std::string::npos);
    EXPECT_LT(abc, def);
    EXPECT_LT(def, end);
    // The reports that were sent came first, whole; the keys after them.
    const size_t last_report = got.rfind('R', abc);
    ASSERT_NE(last_report, std::string::npos) << got.size() << " " << got.substr(0, 80);
    EXPECT_EQ(got.substr(last_report + 1, abc - last_report - 1), "");
    EXPECT_EQ(got.compare(0, 2, "\x1b["), 0);

    // The second flood is never read: the leave key still acts, the line
    // stays connected.
    ASSERT_TRUE(s->wait_for("flooded-two", 20000));
    // The replies beyond the bound were dropped and counted: the line's
    // statistics show how many.
    s->tmux->send_keys({"C-]", "i"});
    ASSERT_TRUE(s->wait_for(con_str(168)));
    s->tmux->send_keys({"Space"});
    ASSERT_TRUE(s->tmux->wait_gone(con_str(168)));
    s->tmux->send_literal("xyz");
    s->tmux->send_keys({"C-]", "x"});
    EXPECT_EQ(s->wait_exit(10000), 2);
    EXPECT_EQ(drv_line(*d, 0)->state, LINE_CONNECTED);
    // The keys still queued could not be handed over in the time given:
    // said, with how many bytes.
    const std::string pane = s->tmux->tmux({"capture-pane", "-p", "-J", "-S", "-100", "-t", s->tmux->target});
    EXPECT_NE(pane.find("bytes of keys dropped: the host was not reading"), std::string::npos) << pane;
}
