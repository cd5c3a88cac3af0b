#include "emu_fixture.h"

#include "console_fixture.h"

void EmuTest::SetUp() {
    console_headless_reset(false, 0x07, 0x07);
    con_set_attr(0x07);
    con_clear_rect(0, 0, 25, 80);
    con_set_cursor(0, 0);
    emu = EmuState{};
    script = HostScript{};
    host_io_use_script(&script);
}

void EmuTest::TearDown() { host_io_use_script(nullptr); }

void EmuTest::feed(const std::string& bytes) {
    script.input = bytes;
    script.pos = 0;
    uint8_t b;
    while (host_read_byte(&b, 0) == 1) emit(b);
}

std::string EmuTest::row_text(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; c++) s.push_back(static_cast<char>(ch(row, c)));
    return s;
}

void EmuTest::fill_rows() {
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
