// The line menu on the headless console against real line drivers: the
// list, the selection and its wrap across drivers, mouse selection and
// entry, hot keys, the enabled items, the sibling programs and leaving.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/bindings.h"
#include "console/events.h"
#include "console/menu.h"
#include "console/screen.h"
#include "console/strings.h"
#include "console/terminal.h"
#include "console_fixture.h"
#include "driver_fixture.h"
#include "velterm.h"

namespace {

constexpr uint8_t NORMAL = 0x07, REVERSE = 0x70, BOLD = 0x0F, TITLE = 0x0E;

std::string conf(const std::string& name, int lines, const std::string& flags = "setup dial") {
    std::string s = "name " + name + "\nflags " + flags + "\n";
    for (int i = 0; i < lines; ++i) s += "line " + name.substr(0, 1) + std::to_string(i) + " pty /bin/cat\n";
    return s;
}

std::string row_text(int row) {
    std::string s;
    for (int c = 0; c < CON_COLS; ++c) s += static_cast<char>(*con_cell(row, c));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
uint8_t attr_at(int row, int col) { return con_cell(row, col)[1]; }
std::string screen_rows(int from, int to) {
    std::string s;
    for (int r = from; r <= to; ++r) s += row_text(r) + "\n";
    return s;
}

struct LineMenu : ::testing::Test {
    std::vector<std::unique_ptr<TestDriver>> daemons;
    std::vector<std::unique_ptr<Driver>> bound;
    std::string velor;   // the system directory: help file and sibling stand-ins

    void SetUp() override {
        console_headless_reset();
        ASSERT_EQ(con_load_strings_from(std::string(VELOR_SOURCE_DIR) + "/data/velor.str", con_strings), "");
        for (MenuItem* it = line_menu_items; it->label != 0; ++it) it->col = 0;
        con_load_menu_keys(line_menu_items);
        velor = test_temp_dir();
        setenv("VELOR", velor.c_str(), 1);
        vt = VeltermState{};
    }
    void TearDown() override {
        vt = VeltermState{};
        bound.clear();
        daemons.clear();
    }

    // Starts drivers with these line tables and binds them, the first at
    // its line 0 selected.
    void start(const std::vector<std::string>& tables) {
        for (size_t i = 0; i < tables.size(); ++i) {
            auto t = TestDriver::start(tables[i], 0x60 + static_cast<int>(i));
            ASSERT_TRUE(t);
            auto d = drv_open(t->vector);
            ASSERT_TRUE(d);
            daemons.push_back(std::move(t));
            vt.drivers.push_back(d.get());
            current_of(d.get()) = -1;
            bound.push_back(std::move(d));
        }
        select(0, 0);
    }
    void select(int driver, int line) {
        for (auto& d : bound) current_of(d.get()) = -1;
        vt.cur_driver = vt.drivers[driver];
        current_of(vt.cur_driver) = static_cast<int16_t>(line);
    }
    int cur_index() const { return vt.cur_driver == vt.drivers[0] ? 0 : 1; }
    int cur_line() const { return current_of(vt.cur_driver); }

    void sibling(const std::string& name, const std::string& script) {
        std::string p = velor + "/" + name;
        std::ofstream(p) << "#!/bin/sh\n" << script << "\n";
        chmod(p.c_str(), 0755);
    }
    static void click(int row, int col) {
        con_queue_mouse({1, static_cast<int16_t>(row), static_cast<int16_t>(col)});
        con_queue_mouse({0, static_cast<int16_t>(row), static_cast<int16_t>(col)});
    }
    // The one list row with reverse video in it, -1 for none.
    static int highlighted_row() {
        int found = -1;
        for (int r = 5; r < 22; ++r)
            for (int c = 0; c < CON_COLS; ++c)
                if (attr_at(r, c) == REVERSE) {
                    EXPECT_TRUE(found == -1 || found == r) << "rows " << found << " and " << r << " highlighted";
                    found = r;
                    break;
                }
        return found;
    }
};

TEST_F(LineMenu, DrawsTitlesHeadingAndRowsWithTheHighlightRule) {
    start({conf("Alpha", 4), conf("Beta", 3)});
    drv_line(*vt.drivers[1], 1)->hotkey = 3;
    select(1, 1);
    con_queue_key(KEY_ENTER);
    line_menu();

    EXPECT_EQ(row_text(0), std::string(37, ' ') + "velor");   // (80 - 5) / 2
    EXPECT_EQ(row_text(1), std::string(37, ' ') + "Lines");
    EXPECT_EQ(attr_at(0, 38), TITLE);
    EXPECT_EQ(row_text(3).substr(5, 4), "Key ");
    EXPECT_EQ(row_text(5), "             A0                Alpha                     free");
    EXPECT_EQ(row_text(9).substr(0, 19), "             B0    ");
    EXPECT_EQ(row_text(10), "     Alt+F3  B1                Beta                      free");
    EXPECT_EQ(row_text(12), "");
    // Selected row: columns in reverse, the two-blank gaps in normal video.
    EXPECT_EQ(highlighted_row(), 10);
    EXPECT_EQ(attr_at(10, 10), REVERSE);    // "Alt+F3"
    EXPECT_EQ(attr_at(10, 11), NORMAL);     // the gap after it
    EXPECT_EQ(attr_at(10, 13), REVERSE);    // "B1"
    EXPECT_EQ(attr_at(10, 15), NORMAL);
    EXPECT_EQ(attr_at(10, 57), REVERSE);    // "free"
    EXPECT_EQ(attr_at(9, 13), NORMAL);
    EXPECT_EQ(attr_at(5, 5), NORMAL);       // a row without hot key: leading blanks normal
    EXPECT_EQ(attr_at(5, 18), NORMAL);
}

TEST_F(LineMenu, SelectionMovesAndWrapsAcrossDrivers) {
    struct Case {
        const char* name;
        std::vector<int> tables;
        int driver, line;
        int direction;   // +1 up, -1 down
        int want_driver, want_line, want_row;
    } cases[] = {
        {"down within a driver", {4, 3}, 0, 1, -1, 0, 2, 7},
        {"down from the first driver's last line", {4, 3}, 0, 3, -1, 1, 0, 9},
        {"down from the last line wraps to the first", {4, 3}, 1, 2, -1, 0, 0, 5},
        {"up from the first line wraps to the last", {4, 3}, 0, 0, +1, 1, 2, 11},
        {"up from the second driver's first line", {4, 3}, 1, 0, +1, 0, 3, 8},
        {"one driver: up from line 0", {4}, 0, 0, +1, 0, 3, 8},
        {"one driver: down from the last line", {4}, 0, 3, -1, 0, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::vector<std::string> tables;
        for (size_t i = 0; i < c.tables.size(); ++i)
            tables.push_back(conf(i == 0 ? "Alpha" : "Beta", c.tables[i]));
        start(tables);
        select(c.driver, c.line);
        draw_line_list();
        move_selection(c.direction);
        EXPECT_EQ(cur_index(), c.want_driver);
        EXPECT_EQ(cur_line(), c.want_line);
        EXPECT_EQ(selected_row(vt.cur_driver), c.want_row);
        EXPECT_EQ(highlighted_row(), c.want_row);
        // Only the selected driver has a current line.
        if (c.tables.size() == 2) {
            EXPECT_EQ(current_of(vt.drivers[1 - c.want_driver]), -1);
        }
    }
}

TEST_F(LineMenu, UpAndDownKeysMoveTheSelectionInTheMenu) {
    start({conf("Alpha", 4), conf("Beta", 3)});
    for (uint16_t k : {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_UP}) con_queue_key(k);
    con_queue_key('g');
    line_menu();
    EXPECT_EQ(cur_index(), 1);
    EXPECT_EQ(cur_line(), 0);
    EXPECT_EQ(highlighted_row(), 9);
}

TEST_F(LineMenu, ClickSelectsASecondClickOrADoubleClickEnters) {
    start({conf("Alpha", 4), conf("Beta", 3)});
    // A click on another line moves the highlight and keeps the menu: the
    // menu waits for more. A second click on it, a second later, enters.
    int waits = 0;
    con_set_headless_wait_hook([&] {
        if (waits++ == 0) {
            EXPECT_EQ(highlighted_row(), 10);
            EXPECT_EQ(cur_index(), 1);
            con_set_ticks(1000 + 18);
            click(10, 60);
        }
    });
    click(10, 20);
    line_menu();
    con_set_headless_wait_hook(nullptr);
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(con_input_pending());
    EXPECT_EQ(cur_index(), 1);
    EXPECT_EQ(cur_line(), 1);
    EXPECT_EQ(current_of(vt.drivers[0]), -1);

    // Both clicks are queued before the menu polls; the ticks do not move
    // between them: the second is a double click.
    select(0, 0);
    click(6, 30);
    click(6, 30);
    line_menu();
    EXPECT_FALSE(con_input_pending());
    EXPECT_EQ(cur_index(), 0);
    EXPECT_EQ(cur_line(), 1);
}

TEST_F(LineMenu, ClickOnTheHighlightedLineEntersAndBelowTheListDoesNothing) {
    start({conf("Alpha", 4), conf("Beta", 3)});
    select(0, 2);
    click(12, 20);   // below the 7 listed lines
    click(7, 50);    // the highlighted line
    line_menu();
    EXPECT_FALSE(con_input_pending());
    EXPECT_EQ(cur_index(), 0);
    EXPECT_EQ(cur_line(), 2);
    EXPECT_EQ(highlighted_row(), 7);
}

TEST_F(LineMenu, AltFunctionKeysGoToTheLineWithThatHotKey) {
    start({conf("Alpha", 4), conf("Beta", 3)});
    drv_line(*vt.drivers[1], 2)->hotkey = 3;
    // Alt+F5: no line has it, the menu goes on; Alt+F3 enters Beta's line 2.
    con_queue_key(KEY_ALT_F1 + 4 * 256);
    con_queue_key(KEY_ALT_F1 + 2 * 256);
    con_queue_key(KEY_ENTER);
    line_menu();
    EXPECT_EQ(cur_index(), 1);
    EXPECT_EQ(cur_line(), 2);
    EXPECT_TRUE(con_input_pending());   // the Enter was not needed
    InputEvent ev;
    con_poll_event(ev);

    // Also when it is the highlighted line.
    con_queue_key(KEY_ALT_F1 + 2 * 256);
    line_menu();
    EXPECT_EQ(cur_index(), 1);
    EXPECT_EQ(cur_line(), 2);
    EXPECT_FALSE(con_input_pending());
}

TEST_F(LineMenu, EnabledItemsFollowTheSelection) {
    start({conf("Alpha", 2), conf("Beta", 2, "dial")});
    ASSERT_EQ(drv_connect(*vt.drivers[0], 1).ax, 0);
    struct Case {
        int driver, line;
        int hang_up, set_up, dial;
    } cases[] = {{0, 0, 0, 1, 1}, {0, 1, 1, 0, 0}, {1, 0, 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver * 10 + c.line);
        select(c.driver, c.line);
        EXPECT_EQ(can_disconnect(), c.hang_up);
        EXPECT_EQ(can_run_line_program(), c.set_up);
        EXPECT_EQ(can_run_dial_program(), c.dial);
    }
    // In the bar: moving onto the connected line enables "Hang up" and
    // disables the two programs; their keys then do nothing.
    select(0, 0);
    con_queue_key(KEY_DOWN);
    con_queue_key('l');
    con_queue_key('d');
    con_queue_key(KEY_ENTER);
    line_menu();
    EXPECT_EQ(cur_line(), 1);
    auto item_attr = [](int i) { return attr_at(23, line_menu_items[i].col); };
    EXPECT_EQ(item_attr(1), BOLD);
    EXPECT_EQ(item_attr(2), TITLE);
    EXPECT_EQ(item_attr(3), TITLE);
    drv_disconnect(*vt.drivers[0], 1);
}

TEST_F(LineMenu, HangUpDisconnectsTheSelectedLine) {
    start({conf("Alpha", 2)});
    ASSERT_EQ(drv_connect(*vt.drivers[0], 1).ax, 0);
    select(0, 1);
    con_queue_key('h');
    con_queue_key(KEY_ENTER);
    line_menu();
    EXPECT_NE(drv_line(*vt.drivers[0], 1)->state, LINE_CONNECTED);
    EXPECT_EQ(row_text(6).substr(row_text(6).size() - 4), "free");
}

TEST_F(LineMenu, SiblingProgramsGetTheDriverAndColoursAndTheirExitCodesCount) {
    start({conf("Alpha", 2)});
    sibling("dial", "echo \"$@\" >> \"$VELOR/args\"; exit ${DIAL_CODE:-16}");
    sibling("line", "echo \"$@\" >> \"$VELOR/args\"; exit 16");

    // dial ending with 16 leaves the menu at once.
    con_queue_key('d');
    con_queue_key(KEY_DOWN);
    line_menu();
    EXPECT_EQ(cur_line(), 0);
    EXPECT_TRUE(con_input_pending());
    InputEvent ev;
    con_poll_event(ev);

    // dial ending with 0, and line ending with 16, keep the menu.
    setenv("DIAL_CODE", "0", 1);
    con_queue_key('d');
    con_queue_key('l');
    con_queue_key(KEY_DOWN);
    con_queue_key('g');   // Enter would run the item chosen last
    line_menu();
    unsetenv("DIAL_CODE");
    EXPECT_EQ(cur_line(), 1);
    EXPECT_FALSE(con_input_pending());

    std::ifstream in(velor + "/args");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "0x60 0x7\n0x60 0x7\n0x60 0x7\n");
}

TEST_F(LineMenu, MissingSiblingAndMissingHelpChangeNothing) {
    start({conf("Alpha", 3)});
    con_queue_key(KEY_ENTER);
    line_menu();
    std::string plain = screen_rows(0, 21);

    select(0, 0);
    con_queue_key('l');             // no line program in VELOR
    con_queue_key(KEY_F1);          // no help file either: the window says so
    con_queue_key('x');             // and a key closes it
    con_queue_key('g');
    line_menu();
    EXPECT_EQ(screen_rows(0, 21), plain);
    EXPECT_EQ(cur_line(), 0);
}

TEST_F(LineMenu, LongListsScrollSoTheSelectionStaysListed) {
    start({conf("Alpha", 12), conf("Beta", 8)});
    for (int i = 0; i < 17; ++i) con_queue_key(KEY_DOWN);
    con_queue_key(KEY_ENTER);
    line_menu();
    // Line 17 of the list (Beta's line 5) is on the last list row.
    EXPECT_EQ(cur_index(), 1);
    EXPECT_EQ(cur_line(), 5);
    EXPECT_EQ(selected_row(vt.cur_driver), 19);
    EXPECT_EQ(highlighted_row(), 19);
    EXPECT_NE(row_text(19).find("B5"), std::string::npos);
    EXPECT_NE(row_text(5).find("A3"), std::string::npos);
    EXPECT_EQ(row_text(20), "");
    EXPECT_EQ(row_text(21), "");
    EXPECT_EQ(*con_cell(22, 0), 0xC9);   // the bar's box is intact

    // Mouse hits count from the first listed line (a double click enters).
    click(5, 20);
    click(5, 20);
    line_menu();
    EXPECT_EQ(cur_index(), 0);
    EXPECT_EQ(cur_line(), 3);

    // Up from the first line wraps to the last line of all, listed.
    select(0, 0);
    con_queue_key(KEY_UP);
    con_queue_key(KEY_ENTER);
    line_menu();
    EXPECT_EQ(cur_index(), 1);
    EXPECT_EQ(cur_line(), 7);
    EXPECT_EQ(highlighted_row(), 19);
    EXPECT_NE(row_text(19).find("B7"), std::string::npos);
    EXPECT_EQ(row_text(20), "");
}

TEST_F(LineMenu, QuitLeavesWithCodeZeroKeepingTheLinesConnected) {
    start({conf("Alpha", 2), conf("Beta", 2)});
    ASSERT_EQ(drv_connect(*vt.drivers[1], 0).ax, 0);
    select(1, 1);
    con_queue_key('q');
    EXPECT_EXIT(line_menu(), ::testing::ExitedWithCode(0), "");
    // The records are shared: what the menu wrote before leaving is seen here.
    EXPECT_EQ(current_of(vt.drivers[1]), -1);
    EXPECT_EQ(drv_line(*vt.drivers[1], 0)->state, LINE_CONNECTED);
    drv_disconnect(*vt.drivers[1], 0);
}

}  // namespace
