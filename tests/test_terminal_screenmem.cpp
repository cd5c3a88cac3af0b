// Screen memory shared through VELOR_SCREEN: a started program draws into
// its parent's cells, with or without a terminal; a bad value gives it
// memory of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console_internal.h"
#include "screen.h"
#include "terminal.h"

namespace {

// Runs body in a child with VELOR_SCREEN as given; returns its exit status.
int child_with(const std::string& value, int (*body)()) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VELOR_SCREEN", value.c_str(), 1);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

TEST(TerminalScreenMemory, InheritedMemoryIsSharedWithoutATerminal) {
    int fd = memfd_create("test-screen", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, sizeof(ScreenMemory)), 0);
    void* p = mmap(nullptr, sizeof(ScreenMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto* mem = static_cast<ScreenMemory*>(p);
    mem->cells[0] = 'P';
    int status = child_with(std::to_string(fd), [] {
        uint8_t* cells = con_screen_cells();
        if (cells[0] != 'P') return 1;   // sees what the parent drew
        cells[2] = 'C';
        con_screen_memory()->hw_row = 7;
        return con_screen_fd() >= 0 ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mem->cells[2], 'C') << "what the child drew stays";
    EXPECT_EQ(mem->hw_row, 7);
    munmap(p, sizeof(ScreenMemory));
    close(fd);
}

TEST(TerminalScreenMemory, BadValuesGiveMemoryOfItsOwn) {
    int small = memfd_create("too-small", 0);
    ASSERT_GE(small, 0);
    ASSERT_EQ(ftruncate(small, 100), 0);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ftruncate(fileno(file), 8192), 0);
    for (const std::string& v : {std::string("x"), std::string("12abc"), std::string("-3"), std::string("999"),
                                 std::to_string(small), std::to_string(fileno(file))}) {
        int status = child_with(v, [] {
            uint8_t* cells = con_screen_cells();
            cells[3999] = 1;   // the whole screen is there to draw on
            return con_screen_fd() == -1 ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << v;
    }
    close(small);
    fclose(file);
}
