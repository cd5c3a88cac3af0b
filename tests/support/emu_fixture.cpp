/*
 * Gives each test a cleared console and a new emulator, then passes bytes straight to emu_feed.
 * The script and the emulator are members of the test, registered by address, so TearDown must
 * unregister both before the test object goes away.
 */
#include "emu_fixture.h"

#include "console_fixture.h"

void EmuTest::SetUp() {
    console_headless_reset(false, 0x07, 0x07);
    con_set_attr(0x07);
    con_clear_rect(0, 0, 25, 80);
    con_set_cursor(0, 0);
    emu = emu_line_new(EmuProfile::classic);
    script = HostScript{};
    host_io_use_script(&script);
    term_emu_use(&emu);
    term_emu_hooks_install();
}

void EmuTest::TearDown() {
    term_emu_use(nullptr);
    host_io_use_script(nullptr);
}

// Assigning in place keeps the address given to term_emu_use valid.
void EmuTest::use_profile(EmuProfile profile) { emu = emu_line_new(profile); }

void EmuTest::feed_more(const std::string& bytes) {
    emu_feed(emu, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void EmuTest::feed(const std::string& bytes) {
    feed_more(bytes);
    emu_abandon(emu);
}

std::string EmuTest::row_text(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; c++) s.push_back(static_cast<char>(ch(row, c)));
    return s;
}

void EmuTest::fill_rows() {
    // The current attribute is put back at the end, so filling the screen does not alter what the
    // test writes next.
    uint16_t keep = con_screen.attr_word;
    con_set_attr(0x07);
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) {
            uint8_t* cell = con_cell(r, c);
            cell[0] = static_cast<uint8_t>('A' + r);
            cell[1] = 0x07;
        }
    }
    con_set_attr(keep);
}
