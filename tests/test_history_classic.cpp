// A classic line's history on a real driver's line: the rows that scroll off
// come back in order, the newest `history` of them, whether they waited in
// memory, went round in the buffer during a flood or reached the file in
// several writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver_fixture.h"
#include "temp_dir.h"
#include "term/velterm.h"

namespace {

struct HistoryClassic : ::testing::Test {
    BoundDriver b;
    void start(uint32_t history) {
        const std::string dir = test_temp_dir();
        setenv("TMP", dir.c_str(), 1);
        b = bound_driver_start("line x history=" + std::to_string(history) + " pty /bin/sh -c 'sleep 60'\n");
        ASSERT_TRUE(b.d);
        vt.drivers = {b.d.get()};
        vt.cur_driver = b.d.get();
        current_of(b.d.get()) = 0;
    }
    void TearDown() override {
        if (b.d) delete_line_history(0x60, 0);
        vt.drivers.clear();
        vt.cur_driver = nullptr;
        b.d.reset();
        b.drv.reset();
    }
};

// Row n: its number as text in attribute 1Fh, blanks after it.
void row_of(int n, uint8_t* cells) {
    char text[81];
    std::snprintf(text, sizeof text, "%-80d", n);
    for (int c = 0; c < 80; ++c) {
        cells[2 * c] = static_cast<uint8_t>(text[c]);
        cells[2 * c + 1] = 0x1F;
    }
}

TEST_F(HistoryClassic, TheNewestRowsComeBackInOrder) {
    struct Case {
        const char* what;
        uint32_t history;
        int rows;
        int per_call;     // rows handed over at once
        int flush_every;  // rows between two flushes; 0: none until the end
    } cases[] = {
        {"fewer rows than the history", 100, 40, 1, 0},
        {"a flood goes round the buffer", 100, 1000, 1, 0},
        {"several rows at a time", 100, 1001, 7, 0},
        {"flushed between", 100, 1000, 1, 37},
        {"a history larger than the buffer", 25000, 60000, 3, 0},
        {"a history larger than the buffer, flushed", 25000, 60000, 1, 9999},
        {"a history of one row", 1, 50, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(start(c.history));
        std::string cells(static_cast<size_t>(c.per_call) * 160, '\0');
        int n = 0;
        while (n < c.rows) {
            const int k = std::min(c.per_call, c.rows - n);
            for (int r = 0; r < k; ++r) row_of(n + r, reinterpret_cast<uint8_t*>(cells.data()) + r * 160);
            history_add_rows(reinterpret_cast<const uint8_t*>(cells.data()), k);
            const int before = n;
            n += k;
            if (c.flush_every && before / c.flush_every != n / c.flush_every) history_flush();
        }
        const int kept = std::min<int>(c.rows, static_cast<int>(c.history));
        for (bool trimmed : {false, true}) {
            SCOPED_TRACE(trimmed ? "after the buffers went" : "as added");
            if (trimmed) history_trim();
            ASSERT_EQ(history_rows(), static_cast<uint64_t>(kept));
            uint8_t want[160], got[160];
            for (int k = 0; k < kept; ++k) {
                row_of(c.rows - kept + k, want);
                ASSERT_TRUE(history_row(static_cast<uint64_t>(k), got)) << "row " << k;
                ASSERT_EQ(std::string(reinterpret_cast<char*>(got), 160), std::string(reinterpret_cast<char*>(want), 160))
                    << "row " << k;
            }
            EXPECT_FALSE(history_row(static_cast<uint64_t>(kept), got));
        }
        // The file is its header and the ring, never more.
        struct stat st {};
        ASSERT_EQ(stat(line_history_path(0x60, 0).c_str(), &st), 0);
        EXPECT_LE(st.st_size, 64 + static_cast<off_t>(c.history) * 160);
        TearDown();
    }
}

}  // namespace
