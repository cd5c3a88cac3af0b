// The bottom menu bar on the headless console, driven by scripted keys and
// mouse states.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "console/bindings.h"
#include "console/events.h"
#include "console/menu.h"
#include "console/screen.h"
#include "console/strings.h"
#include "console/terminal.h"
#include "console_fixture.h"
#include "temp_dir.h"

namespace {

// Per item: whether its enable test passes (items without a test ignore it).
int item_on[6] = {1, 1, 1, 1, 1, 1};
// The table holds plain function pointers without arguments, so the item's index is built into the
// function as a template argument. The array is read at each call, and a test can switch an item
// on or off between two runs.
template <int I>
int item_test() { return item_on[I]; }

// Each test queues its keys and mouse states first and then calls run(), which takes them from the
// queue until the menu has something to return. Commands are numbered from 1, so the item at index
// i returns command i + 1.
struct MenuBar : ::testing::Test {
    std::string dir;
    // Six labels of 8 characters, 48 in all; keys: a..f, and 'x' bound to
    // items 2 and 5.
    MenuItem items[7] = {
        {0, 0, 1, 1, item_test<0>, 21, {'a', 0, 0}}, {0, 0, 2, 2, item_test<1>, 22, {'b', 'x', 0}},
        {0, 0, 3, 3, item_test<2>, 23, {'c', 0, 0}}, {0, 0, 4, 4, item_test<3>, 24, {'d', 0, 0}},
        {0, 0, 5, 5, item_test<4>, 25, {'e', 'x', 0}}, {0, 0, 6, 6, item_test<5>, 26, {'f', 0, 0}},
        {},
    };
    // The menu gets the address of this pointer and moves it as the selection changes. It keeps
    // its value between runs, so a second run starts from where the first ended.
    MenuItem* selected = nullptr;

    void SetUp() override {
        // The switches are global and outlive the fixture, so a test that turned an item off would
        // otherwise affect the next one.
        for (int& on : item_on) on = 1;
        dir = velterm_temp_dir("menu");
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // file before it is loaded below.
        std::ofstream(dir + "/t.str") << "10\n1 \"Connect1\"\n2 \"Hangup22\"\n3 \"Setup333\"\n"
                                         "4 \"Dial4444\"\n5 \"Help5555\"\n6 \"Quit6666\"\n";
        ASSERT_EQ(con_load_strings_from(dir + "/t.str", con_strings), "");
        console_headless_reset();
    }
    void TearDown() override { remove_tree(dir); }

    InputEvent run() {
        InputEvent ev;
        con_menu_run(items, &selected, ev);
        return ev;
    }
    // What is queued is the state of the buttons, not an event: 1 is left down, 2 right down and 0
    // none. The console makes a press or release from the change between two states, so a state
    // repeated with the button down counts as held.
    static void press(int row, int col) { con_queue_mouse({1, static_cast<int16_t>(row), static_cast<int16_t>(col)}); }
    static void release(int row, int col) { con_queue_mouse({0, static_cast<int16_t>(row), static_cast<int16_t>(col)}); }
    static void right(int row, int col, bool down) {
        con_queue_mouse({static_cast<uint8_t>(down ? 2 : 0), static_cast<int16_t>(row), static_cast<int16_t>(col)});
    }
    static std::string row_text(int row, int col, int n) {
        std::string s;
        for (int c = col; c < col + n; ++c) s += static_cast<char>(*con_cell(row, c));
        // A cell is two bytes, the character and then its attribute, so the pointer itself gives
        // the character and index 1 the attribute.
        return s;
    }
    static uint8_t attr_at(int row, int col) { return con_cell(row, col)[1]; }
    int index_of(MenuItem* it) { return it ? static_cast<int>(it - items) : -1; }
};

constexpr uint8_t BOLD = 0x0F, REVERSE = 0x70, TITLE = 0x0E;

TEST_F(MenuBar, LayoutSpreadsSixItemsAndDrawsThemWithTheirAttributes) {
    item_on[3] = 0;
    selected = &items[1];
    // The menu returns only when it has an event to give or a hangup is signalled, so the key is
    // queued before the run to bring it back after drawing.
    con_queue_key('q');   // bound to nothing: handed back
    InputEvent ev = run();
    EXPECT_EQ(ev.type, EV_KEY);
    EXPECT_EQ(ev.code, 'q');

    // Eight characters and two brackets make each item 10 wide, 60 in all. With gaps of 2 the row
    // takes 70 of the 80 columns, which leaves 5 on either side: the first item starts at 5, the
    // next 12 further on, the last at 65.
    const int cols[6] = {5, 17, 29, 41, 53, 65};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(items[i].col, cols[i]) << i;
        EXPECT_EQ(items[i].width, 10) << i;
    }
    EXPECT_EQ(row_text(23, 5, 10), "<Connect1>");
    EXPECT_EQ(row_text(23, 65, 10), "<Quit6666>");
    EXPECT_EQ(*con_cell(22, 0), 0xC9);   // double-line box
    EXPECT_EQ(*con_cell(24, 79), 0xBC);
    EXPECT_EQ(attr_at(22, 40), 0x07);

    EXPECT_EQ(attr_at(23, 5), BOLD);         // enabled: all bold
    EXPECT_EQ(attr_at(23, 6), BOLD);
    EXPECT_EQ(attr_at(23, 17), BOLD);        // selected: brackets bold,
    EXPECT_EQ(attr_at(23, 18), REVERSE);     // label reverse
    EXPECT_EQ(attr_at(23, 25), REVERSE);
    EXPECT_EQ(attr_at(23, 26), BOLD);
    EXPECT_EQ(attr_at(23, 41), TITLE);       // disabled
    EXPECT_EQ(attr_at(23, 45), TITLE);

    // The table is laid out once: its columns stay.
    items[0].col = 7;
    // A second layout would put the first item back at column 5. Drawn at 7 with its neighbour
    // still at 17, it shows that a later run uses the columns it finds in the table.
    con_queue_key('q');
    run();
    EXPECT_EQ(items[1].col, 17);
    EXPECT_EQ(row_text(23, 7, 10), "<Connect1>");
}

struct TabCase {
    const char* name;
    int start;                 // selected item index, -1 none
    std::vector<int> disabled;
    std::vector<uint16_t> keys;
    int command;               // what Enter then chooses
    // Cases that don't name a key end with plain Enter, and only the last one sets another.
    uint16_t enter = KEY_ENTER;
};

TEST_F(MenuBar, TabAndShiftTabWrapAndSkipDisabledItems) {
    const TabCase cases[] = {
        {"tab from the last wraps to the first", 5, {}, {KEY_TAB}, 1},
        {"shift-tab from the first wraps to the last", 0, {}, {KEY_SHIFT_TAB}, 6},
        {"tab skips disabled items", 0, {1, 2}, {KEY_TAB}, 4},
        {"shift-tab skips disabled items", 3, {1, 2}, {KEY_SHIFT_TAB}, 1},
        {"tab wraps past a disabled last item", 4, {5}, {KEY_TAB}, 1},
        {"shift-tab wraps past a disabled first item", 1, {0}, {KEY_SHIFT_TAB}, 6},
        {"ctrl-enter chooses too", 2, {}, {KEY_TAB, KEY_TAB}, 5, KEY_CTRL_ENTER},
    };
    for (const TabCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the switches, so each begins with all items on before its own are turned
        // off.
        for (int& on : item_on) on = 1;
        for (int i : c.disabled) item_on[i] = 0;
        selected = c.start >= 0 ? &items[c.start] : nullptr;
        // The moves and the closing Enter are queued together and used up by one run. From item 0
        // with items 1 and 2 off, a single Tab lands on item 3, and Enter returns command 4.
        for (uint16_t k : c.keys) con_queue_key(k);
        con_queue_key(c.enter);
        InputEvent ev = run();
        EXPECT_EQ(ev.type, EV_MENU);
        EXPECT_EQ(ev.code, c.command);
        EXPECT_EQ(index_of(selected), c.command - 1);
        // The highlight moved with the selection.
        EXPECT_EQ(attr_at(23, items[c.command - 1].col + 1), REVERSE);
        // An item that keeps the selection is rightly still reversed, so the old place is checked
        // only when the selection has moved.
        if (c.start != c.command - 1) {
            EXPECT_NE(attr_at(23, items[c.start].col + 1), REVERSE);
        }
    }
}

TEST_F(MenuBar, SelectedItemWhoseTestFailsGivesWayToTheFirstEnabled) {
    selected = &items[2];
    con_queue_key(KEY_ENTER);
    EXPECT_EQ(run().code, 3);
    item_on[2] = 0;
    item_on[0] = 0;
    // The selection still points at item 2, now disabled. The search for another begins at the
    // front of the table and not behind the old place: item 0 is off, so item 1 is taken and
    // command 2 returned, not command 4 from item 3.
    con_queue_key(KEY_ENTER);
    InputEvent ev = run();
    EXPECT_EQ(ev.type, EV_MENU);
    EXPECT_EQ(ev.code, 2);
    EXPECT_EQ(index_of(selected), 1);
}

TEST_F(MenuBar, BoundKeysChooseTheFirstEnabledItemThatBindsThem) {
    struct Case {
        const char* name;
        uint16_t key;
        std::vector<int> disabled;
        uint16_t type, code;
    } cases[] = {
        {"a key chooses its item", 'd', {}, EV_MENU, 4},
        {"the first binding wins", 'x', {}, EV_MENU, 2},
        {"a disabled item passes the key on", 'x', {1}, EV_MENU, 5},
        {"no enabled binder: the key comes back", 'x', {1, 4}, EV_KEY, 'x'},
        {"a disabled item's own key comes back", 'c', {2}, EV_KEY, 'c'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int& on : item_on) on = 1;
        for (int i : c.disabled) item_on[i] = 0;
        selected = &items[0];
        // The items are searched in table order and disabled ones passed over. With item 1 off,
        // 'x' reaches item 4 and returns command 5; with item 4 off as well it comes back as an
        // ordinary key.
        con_queue_key(c.key);
        InputEvent ev = run();
        EXPECT_EQ(ev.type, c.type);
        EXPECT_EQ(ev.code, c.code);
        if (c.type == EV_MENU) {
            EXPECT_EQ(index_of(selected), c.code - 1);
            EXPECT_EQ(attr_at(23, items[c.code - 1].col + 1), REVERSE);
            if (c.code != 1) {
                EXPECT_EQ(attr_at(23, items[0].col + 1), BOLD);
            }
        } else {
            // A key that is handed back leaves the selection where it was.
            EXPECT_EQ(index_of(selected), 0);
        }
    }
}

// An item takes the click on its full width, brackets included. The second one covers columns 17
// to 26, so 27 is already the gap, and column 4 lies just before the first.
TEST_F(MenuBar, LeftPressChoosesTheItemUnderItOrComesBack) {
    struct Case {
        const char* name;
        int row, col;
        uint16_t type, code;
    } cases[] = {
        {"opening bracket", 23, 17, EV_MENU, 2},
        {"closing bracket", 23, 26, EV_MENU, 2},
        {"label", 23, 70, EV_MENU, 6},
        {"gap between items", 23, 27, EV_MOUSE, MOUSE_LEFT_PRESS},
        {"before the first item", 23, 4, EV_MOUSE, MOUSE_LEFT_PRESS},
        {"top border", 22, 20, EV_MOUSE, MOUSE_LEFT_PRESS},
        {"above the bar", 10, 20, EV_MOUSE, MOUSE_LEFT_PRESS},
        {"disabled item", 23, 44, EV_MOUSE, MOUSE_LEFT_PRESS},
    };
    item_on[3] = 0;
    uint32_t t = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        con_set_ticks(t += 100);   // no double clicks between cases
        selected = &items[0];
        press(c.row, c.col);
        // Press and release are both queued before the run, since a chosen item is returned only
        // after the button is up.
        release(c.row, c.col);
        InputEvent ev = run();
        EXPECT_EQ(ev.type, c.type);
        EXPECT_EQ(ev.code, c.code);
        if (c.type == EV_MOUSE) {
            EXPECT_EQ(con_input.last_mouse_row, c.row);
            EXPECT_EQ(con_input.last_mouse_col, c.col);
            EXPECT_EQ(index_of(selected), 0);
            // The release is still to come for the caller.
            InputEvent rel;
            // A press the menu doesn't use is returned at once with its release still queued.
            // Reading it here also leaves the queue empty and the button up for the next case.
            con_poll_event(rel);
            EXPECT_EQ(rel.code, MOUSE_LEFT_RELEASE);
        } else {
            EXPECT_EQ(index_of(selected), c.code - 1);
        }
    }
}

TEST_F(MenuBar, PressChoosesWhereverTheButtonIsReleased) {
    selected = &items[0];
    // Column 30 lies in the third item, which covers 29 to 38. That press settles the choice, so
    // neither the later positions nor the 'f', which is bound to the sixth item, can change
    // command 3.
    press(23, 30);
    con_queue_mouse({1, 23, 45});   // dragged over another item
    con_queue_mouse({1, 5, 5});
    con_queue_key('f');             // typed while held: chooses nothing, and is lost
    release(5, 5);
    con_queue_key('x');             // typed after the release: kept for whoever reads next
    InputEvent ev = run();
    EXPECT_EQ(ev.type, EV_MENU);
    EXPECT_EQ(ev.code, 3);
    EXPECT_EQ(index_of(selected), 2);
    EXPECT_EQ(attr_at(23, items[2].col + 1), REVERSE);
    EXPECT_EQ(attr_at(23, items[0].col + 1), BOLD);
    InputEvent next;
    con_poll_event(next);
    EXPECT_EQ(next.type, EV_KEY);
    EXPECT_EQ(next.code, 'x');
    // Nothing is left after the 'x', so the held states, the 'f' and the release were all taken by
    // the menu.
    EXPECT_FALSE(con_input_pending());
}

TEST_F(MenuBar, RightClicksAndAHeldButtonAreSwallowedToTheirRelease) {
    selected = &items[0];
    // A right click on an item, then a left button already down at the
    // start (seen as held after its press went to someone else).
    right(23, 20, true);
    right(23, 20, true);
    right(23, 20, false);
    con_queue_key('e');
    // The right button was over the second item, whose command is 2. The 5 comes from the 'e', so
    // the click chose nothing and did not end the run.
    EXPECT_EQ(run().code, 5);

    press(10, 10);
    InputEvent first;
    con_poll_event(first);   // the press is gone: the menu sees it held
    ASSERT_EQ(first.code, MOUSE_LEFT_PRESS);
    // The console has already reported this button as down, so the state counts as held and makes
    // no new press, though it lies over an item. The menu reads on past the release to the key.
    con_queue_mouse({1, 23, 20});
    release(23, 20);
    con_queue_key('b');
    InputEvent ev = run();
    EXPECT_EQ(ev.type, EV_MENU);
    EXPECT_EQ(ev.code, 2);
}

TEST_F(MenuBar, HangupSignalEndsTheWaitWithNoEvent) {
    con_hangup_signal = 1;
    InputEvent ev = run();
    // The flag is a global that ends a menu's wait, so it is cleared before the check, and a later
    // run does not return because of it.
    con_hangup_signal = 0;
    EXPECT_EQ(ev.type, EV_NONE);
}

}  // namespace
