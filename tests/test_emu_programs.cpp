// Real programs on an xterm-profile line in velterm against the same
// programs in tmux's own pane with TERM=xterm at 80 x 24: after each scripted
// step the host rows must show the same text and the same colours, once
// both are mapped to the 16 colours the PC screen has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "tmux_fixture.h"
#include "velterm_fixture.h"

namespace {

struct Cell {
    std::string ch;   // one UTF-8 character
    int fg = 7, bg = 0;
    bool operator==(const Cell&) const = default;
};

// capture-pane -e, row by row, as cells with 16-colour attributes: bold as
// the bright foreground, reverse applied, 256 colours to the 16 by index.
std::vector<std::vector<Cell>> parse_capture(const std::string& text, int rows) {
    std::vector<std::vector<Cell>> out;
    int fg = -1, bg = -1;
    bool bold = false, rev = false, acs = false;
    std::vector<Cell> row;
    // tmux marks the line-drawing set with SO and SI: its pieces as the
    // box characters of code page 437 draw them.
    auto acs_char = [](char c) -> std::string {
        switch (c) {
        case 'j': return "\u2518";
        case 'k': return "\u2510";
        case 'l': return "\u250c";
        case 'm': return "\u2514";
        case 'n': return "\u253c";
        case 'o': case 'p': case 'q': case 'r': case 's': return "\u2500";
        case 't': return "\u251c";
        case 'u': return "\u2524";
        case 'v': return "\u2534";
        case 'w': return "\u252c";
        case 'x': return "\u2502";
        case 'a': return "\u2592";
        case '~': return "\u00b7";
        case 'f': return "\u00b0";
        case 'g': return "\u00b1";
        default: return std::string(1, c);
        }
    };
    auto cell_of = [&](const std::string& ch) {
        int f = fg < 0 ? 7 : fg, b = bg < 0 ? 0 : bg;
        if (bold && f < 8) f += 8;
        if (rev) std::swap(f, b);
        return Cell{ch, f, b & 7};   // the screen has no bright background
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            // tmux leaves out a row's trailing blanks: they are plain.
            while (row.size() < 80) row.push_back(Cell{" ", 7, 0});
            out.push_back(row);
            row.clear();
            ++i;
            continue;
        }
        if (c == 0x0E || c == 0x0F) {
            acs = c == 0x0E;
            ++i;
            continue;
        }
        if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            std::vector<int> ps{0};
            while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';' || text[j] == ':')) {
                if (text[j] == ';' || text[j] == ':') ps.push_back(0);
                else ps.back() = ps.back() * 10 + (text[j] - '0');
                ++j;
            }
            if (j < text.size() && text[j] == 'm') {
                for (size_t k = 0; k < ps.size(); ++k) {
                    const int v = ps[k];
                    if (v == 0) fg = bg = -1, bold = rev = false;
                    else if (v == 1) bold = true;
                    else if (v == 22) bold = false;
                    else if (v == 7) rev = true;
                    else if (v == 27) rev = false;
                    else if (v >= 30 && v <= 37) fg = v - 30;
                    else if (v >= 90 && v <= 97) fg = v - 90 + 8;
                    else if (v == 39) fg = -1;
                    else if (v >= 40 && v <= 47) bg = v - 40;
                    else if (v >= 100 && v <= 107) bg = v - 100 + 8;
                    else if (v == 49) bg = -1;
                    else if ((v == 38 || v == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
                        const int n = ps[k + 2];
                        (v == 38 ? fg : bg) = n < 16 ? n : -1;
                        k += 2;
                    }
                }
            }
            i = j + 1;
            continue;
        }
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        row.push_back(cell_of(acs && len == 1 ? acs_char(text[i]) : text.substr(i, len)));
        i += len;
    }
    if (!row.empty()) {
        while (row.size() < 80) row.push_back(Cell{" ", 7, 0});
        out.push_back(row);
    }
    while (static_cast<int>(out.size()) < rows) out.push_back(std::vector<Cell>(80, Cell{" ", 7, 0}));
    out.resize(rows);
    for (auto& r : out) r.resize(80, Cell{" ", 7, 0});
    return out;
}

std::string row_text(const std::vector<Cell>& r) {
    std::string s;
    for (const Cell& c : r) s += c.ch;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// How many rows differ in text, and cells in colour where the text agrees;
// with `name` set, the first few of each are reported as failures.
int differences(const std::vector<std::vector<Cell>>& want, const std::vector<std::vector<Cell>>& got, bool colours,
                const char* name = nullptr, size_t step = 0) {
    int text_diffs = 0, colour_diffs = 0;
    for (int r = 0; r < 24; ++r) {
        if (row_text(want[r]) != row_text(got[r])) {
            if (++text_diffs <= 3 && name)
                ADD_FAILURE() << name << " step " << step << " row " << r << "\n want: " << row_text(want[r])
                              << "\n  got: " << row_text(got[r]);
            continue;
        }
        if (!colours) continue;
        // Up to the row's last character: tmux's capture leaves out
        // trailing blanks, whatever their colours.
        int end = 80;
        while (end > 0 && want[r][end - 1].ch == " ") --end;
        for (int c = 0; c < end; ++c) {
            const bool blank = want[r][c].ch == " " && got[r][c].ch == " ";
            if (want[r][c] == got[r][c] || (blank && want[r][c].bg == got[r][c].bg)) continue;
            if (++colour_diffs <= 3 && name)
                ADD_FAILURE() << name << " step " << step << " row " << r << " col " << c << " colours want "
                              << want[r][c].fg << "/" << want[r][c].bg << " got " << got[r][c].fg << "/"
                              << got[r][c].bg << " (" << want[r][c].ch << ")";
        }
    }
    return text_diffs + colour_diffs;
}

// A line-reading program takes its terminal out of raw mode between two
// lines, so a key that comes before its next prompt is echoed by the pty
// itself, wherever the cursor is (velterm sends each key by itself, so they
// come spread out). A step therefore ends with the program ready for the
// next one: `wait` includes its prompt, after a newline ("42\n>>>"; capture
// leaves out trailing blanks).
struct Step {
    std::vector<std::string> keys;
    std::string wait;       // text both show once the step is done
    bool colours = true;    // compare the colours too
};

struct Program {
    const char* name;
    std::string command;    // run by /bin/sh in both
    std::vector<Step> steps;
};

void compare(const Program& p) {
    const std::string dir = velterm_temp_dir("programs");
    // Both start on a clear screen: velterm shows its own text until the host writes.
    {
        std::ofstream script(dir + "/run.sh");
        script << "cd " << dir << "\nprintf '\\033[H\\033[2J'\n" << p.command << "\n";
    }
    auto ref = TmuxSession::start("sh " + dir + "/run.sh", 80, 24, {"TERM=xterm", "LANG=C", "LC_ALL=", "HOME=" + dir});
    ASSERT_TRUE(ref);
    auto drv = TestDriver::start("name Programs\nline prog profile=xterm charset=CP437 pty /bin/sh -c 'HOME=" + dir +
                                 " exec sh " + dir + "/run.sh'\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"prog"});
    ASSERT_TRUE(vs);
    for (size_t s = 0; s < p.steps.size(); ++s) {
        const Step& st = p.steps[s];
        if (!st.keys.empty()) {
            ref->send_keys(st.keys);
            vs->tmux->send_keys(st.keys);
        }
        if (!st.wait.empty()) {
            ASSERT_TRUE(ref->wait_for(st.wait)) << p.name << " step " << s << ": tmux never showed " << st.wait;
            ASSERT_TRUE(vs->wait_for(st.wait)) << p.name << " step " << s << ": velterm never showed " << st.wait;
        }
        auto same = [&](const std::string& got, const std::string& want) {
            return differences(parse_capture(want, 24), parse_capture(got, 24), st.colours) == 0;
        };
        std::string got, want;
        if (tmux_panes_agree(*vs->tmux, *ref, same, got, want, true)) continue;
        differences(parse_capture(want, 24), parse_capture(got, 24), st.colours, p.name, s);
        return;
    }
    remove_tree(dir);
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

const char* SAMPLE =
    "printf '#include <stdio.h>\\n/* a comment */\\nint main(void) {\\n    int n = 42;\\n"
    "    printf(\"%%d\\\\n\", n);\\n    return 0;\\n}\\n' > sample.c";

TEST(ProgramsOnXtermLine, Vim) {
    if (!have("vim")) GTEST_SKIP() << "no vim";
    compare({"vim",
             std::string(SAMPLE) + "; printf 'the shell before\\n'; vim -u DEFAULTS -i NONE -n -c 'syntax on' sample.c; "
                                   "printf 'vim ended\\n'; exec sleep 60",
             {
                 {{}, "All"},
                 {{"j", "j", "V", "j"}, "VISUAL LINE"},
                 {{"Escape", ":split", "Enter"}, "sample.c"},
                 {{":help", "Enter"}, "help.txt"},
                 {{":qa!", "Enter"}, "vim ended"},
             }});
}

TEST(ProgramsOnXtermLine, LessWithColours) {
    if (!have("less")) GTEST_SKIP() << "no less";
    compare({"less",
             "for i in $(seq 1 60); do printf '\\033[3%dmline %d\\033[0m in \\033[1mbold\\033[0m\\n' $((i % 8)) $i; done > "
             "col.txt; printf 'before less\\n'; less -R col.txt; printf 'less ended\\n'; exec sleep 60",
             {
                 {{}, "line 23"},
                 {{"Space"}, "line 46"},
                 {{"b"}, "line 1 "},
                 {{"/", "bold", "Enter"}, "line"},
                 {{"q"}, "less ended"},
             }});
}

TEST(ProgramsOnXtermLine, BashReadlineWithAltKeys) {
    if (!have("bash")) GTEST_SKIP() << "no bash";
    compare({"bash",
             "PS1='$ ' exec bash --norc --noprofile -i",
             {
                 {{}, "$"},
                 {{"echo one two three four", "M-b", "M-b", "M-d", "C-e", "Enter"}, "\none two four\n$"},
                 {{"echo " + std::string(100, 'x') + " end", "Home", "M-f", "M-f", "BSpace", "Enter"}, " end\n$"},
                 {{"echo done", "Enter"}, "\ndone\n$"},
                 {{"M-.", "Enter"}, "`done'\n$"},
             },
             });
}

TEST(ProgramsOnXtermLine, PythonRepl) {
    if (!have("python3")) GTEST_SKIP() << "no python3";
    compare({"python3",
             "exec python3 -q",
             {
                 {{}, ">>>"},
                 {{"6 * 7", "Enter"}, "42\n>>>"},
                 {{"for i in range(3):", "Enter"}, "range(3):\n..."},
                 {{"    print(i * 11)", "Enter"}, "11)\n..."},
                 {{"Enter"}, "22\n>>>"},
             }});
}

TEST(ProgramsOnXtermLine, Nano) {
    if (!have("nano")) GTEST_SKIP() << "no nano";
    compare({"nano",
             std::string(SAMPLE) + "; nano -I sample.c; printf 'nano ended\\n'; exec sleep 60",
             {
                 {{}, "Read 7 lines"},
                 {{"Down", "Down", "End", "text", "C-k"}, "Modified"},
                 {{"C-x"}, "Save modified"},
                 {{"n"}, "nano ended"},
             }});
}

TEST(ProgramsOnXtermLine, Dialog) {
    if (!have("dialog")) GTEST_SKIP() << "no dialog";
    compare({"dialog",
             "dialog --menu 'Pick one' 12 40 4 a Apples b Bananas c Cherries; printf '\\ndialog ended\\n'; exec sleep 60",
             {
                 {{}, "Cherries"},
                 {{"Down", "Down"}, "Cherries"},
             }});
}

TEST(ProgramsOnXtermLine, MidnightCommander) {
    if (!have("mc")) GTEST_SKIP() << "no mc";
    compare({"mc",
             "mkdir -p d/one d/two && touch -d 2020-01-01 d/one d/two d && cd d && exec mc -u --nosubshell",
             {
                 {{}, "one"},
                 {{"F9"}, "Left"},
                 {{"Escape", "Escape"}, "one"},
             }});
}

TEST(ProgramsOnXtermLine, Top) {
    if (!have("top")) GTEST_SKIP() << "no top";
    // top's figures change between two screens: the layout must match, not
    // the numbers, so only its fixed column header is compared.
    const std::string dir = velterm_temp_dir("top");
    auto drv = TestDriver::start("name Top\nline top profile=xterm pty /bin/sh -c 'HOME=" + dir + " exec top -d 1'\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"top"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("PID USER"));
    int header = -1;
    for (int r = 0; r < 24; ++r)
        if (vs->row(r).find("PID USER") != std::string::npos) header = r;
    EXPECT_EQ(header, 6);
    EXPECT_EQ(vs->row(0).rfind("top - ", 0), 0u) << vs->row(0);
    vs->tmux->send_keys({"q"});
    remove_tree(dir);
}

}  // namespace
