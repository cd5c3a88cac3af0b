// The desk tools in the real velterm, inside tmux, on a line of a real line
// driver: a right-button drag cuts from the host's screen, a right click
// pastes to the host, and the capture key writes a picture.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "driver_fixture.h"
#include "velterm_fixture.h"
#include "test_files.h"
#include "test_proc.h"

namespace {

constexpr int RIGHT_BUTTON = 2;
constexpr int MOTION = 32;

// Polls until the file holds `want` (a partial write shows as a mismatch).
bool wait_for_file(const std::string& path, const std::string& want, int timeout_ms = 5000) {
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        if (read_file(path) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}


bool wait_for_size(const std::string& path, off_t size, int timeout_ms = 5000) {
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && st.st_size == size) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(DeskToolsInVelterm, DragCutsClickPastesAndTheCaptureKeyWritesAPicture) {
    // The host shows one known line, then echoes what it is sent.
    auto drv = TestDriver::start("name Desk\nline echo pty /bin/sh -c \"printf 'alpha beta gamma\\n'; exec cat\"\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"echo"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("alpha beta gamma"));
    TmuxSession& t = *vs->tmux;
    int row = 0;
    while (row < 24 && vs->row(row).rfind("alpha beta gamma", 0) != 0) ++row;
    ASSERT_LT(row, 24);

    // Drag from "beta" over the blank after it: the trailing blank is dropped.
    // While the button is held still, velterm sleeps instead of polling.
    t.send_mouse_sgr(RIGHT_BUTTON, row, 6, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = proc_cpu_ticks(vs->pid());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(proc_cpu_ticks(vs->pid()) - before, sysconf(_SC_CLK_TCK) / 4) << "busy while the button is held";
    t.send_mouse_sgr(RIGHT_BUTTON + MOTION, row, 8, true);
    t.send_mouse_sgr(RIGHT_BUTTON + MOTION, row, 10, true);
    t.send_mouse_sgr(RIGHT_BUTTON, row, 10, false);
    const std::string cut = vs->tmp + "/velor.cut";
    EXPECT_TRUE(wait_for_file(cut, "beta")) << "cut file: \"" << read_file(cut) << "\"";

    // A click on one cell sends the cut text; the host's echo shows it.
    t.send_mouse_sgr(RIGHT_BUTTON, 12, 40, true);
    t.send_mouse_sgr(RIGHT_BUTTON, 12, 40, false);
    EXPECT_TRUE(vs->wait_for("\nbeta"));

    t.send_keys({"M-p"});
    const std::string shot = vs->tmp + "/screen.0";
    ASSERT_TRUE(wait_for_size(shot, 31062));
    // The host's text is in the picture: each letter is its glyph, inverted
    // as a whole when the normal colours have a background.
    const std::string picture = read_file(shot), font = read_file(build_path("share/velor/cfont.16"));
    ASSERT_EQ(font.size(), 4096u);
    const std::string word = "alpha";
    for (size_t c = 0; c < word.size(); ++c) {
        std::string cell, glyph = font.substr(static_cast<uint8_t>(word[c]) * 16u, 16), inverse = glyph;
        for (int k = 0; k < 16; ++k) cell += picture[342 + static_cast<size_t>((row * 16 + k) * 80) + c];
        for (char& b : inverse) b = static_cast<char>(~b);
        EXPECT_TRUE(cell == glyph || cell == inverse) << "column " << c;
    }
    // velterm goes on with the line: what is typed still reaches the host.
    t.send_literal("!");
    EXPECT_TRUE(vs->wait_for("beta!"));
}

}  // namespace
