// Real programs on an xterm-profile line in velterm against the same
// programs in tmux's own pane with TERM=xterm at 80 x 24: after each scripted
// step the host rows must show the same text and the same colours, once
// both are mapped to the 16 colours the PC screen has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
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

// The numbers of a control sequence whose parameters start at `at`, ';'
// and ':' alike separating them; `at` is left on the byte after them.
std::vector<int> csi_params(const std::string& text, size_t& at) {
    std::vector<int> ps{0};
    for (; at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == ';' || text[at] == ':'); ++at) {
        if (text[at] == ';' || text[at] == ':') ps.push_back(0);
        else ps.back() = ps.back() * 10 + (text[at] - '0');
    }
    return ps;
}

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
            const std::vector<int> ps = csi_params(text, j);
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

// mc with neither the disk's free space (others write to it meanwhile) nor
// its hint row (a hint picked at random) on the panels.
const char* MC =
    "mkdir -p d/one d/two .config/mc && touch -d 2020-01-01 d/one d/two d && "
    "printf '[Layout]\\nfree_space=false\\nmessage_visible=false\\n' > .config/mc/ini && cd d && "
    "XDG_CONFIG_HOME=$HOME/.config exec mc -u --nosubshell";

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
             MC,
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

// The same programs in full colour on a UTF-8 line at 80 x 24 and 160 x 48: velterm
// (told the terminal takes RGB) against tmux's own pane of the line's size,
// every cell's text, colours as the host sent them (16, 256 or RGB, not
// mapped) and renditions.
namespace {

struct FullCell {
    std::string ch;
    std::string fg = "d", bg = "d";
    unsigned attrs = 0;   // bit n: SGR n (1 bold .. 9 strike-through)
    bool operator==(const FullCell&) const = default;
};

bool joins(uint32_t c) {
    // Combining marks, the variation selectors and ZWJ: capture-pane gives
    // them after the character they belong to.
    return (c >= 0x300 && c < 0x370) || (c >= 0x1AB0 && c < 0x1B00) || (c >= 0x1DC0 && c < 0x1E00) ||
           (c >= 0x20D0 && c < 0x2100) || (c >= 0xFE00 && c < 0xFE10) || (c >= 0xFE20 && c < 0xFE30) || c == 0x200D ||
           (c >= 0xE0100 && c < 0xE01F0) || (c >= 0x1F3FB && c < 0x1F400);
}

std::vector<std::vector<FullCell>> parse_full(const std::string& text, int rows) {
    std::vector<std::vector<FullCell>> out(1);
    FullCell pen;
    auto colour = [](const std::vector<int>& ps, size_t& k) -> std::string {
        if (k + 2 < ps.size() && ps[k + 1] == 5) {
            const int n = ps[k + 2];
            k += 2;
            return std::to_string(n);
        }
        if (k + 4 < ps.size() && ps[k + 1] == 2) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "#%02x%02x%02x", ps[k + 2] & 255, ps[k + 3] & 255, ps[k + 4] & 255);
            k += 4;
            return buf;
        }
        return "d";
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out.emplace_back();
            ++i;
            continue;
        }
        if (c == 0x0E || c == 0x0F) {
            ++i;
            continue;
        }
        if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            const std::vector<int> ps = csi_params(text, j);
            if (j < text.size() && text[j] == 'm') {
                for (size_t k = 0; k < ps.size(); ++k) {
                    const int v = ps[k];
                    if (v == 0) pen = FullCell{};
                    else if (v >= 1 && v <= 9) pen.attrs |= 1u << v;
                    else if (v == 22) pen.attrs &= ~((1u << 1) | (1u << 2));
                    else if (v >= 23 && v <= 29) pen.attrs &= ~(1u << (v - 20));
                    else if (v >= 30 && v <= 37) pen.fg = std::to_string(v - 30);
                    else if (v >= 90 && v <= 97) pen.fg = std::to_string(v - 90 + 8);
                    else if (v == 39) pen.fg = "d";
                    else if (v >= 40 && v <= 47) pen.bg = std::to_string(v - 40);
                    else if (v >= 100 && v <= 107) pen.bg = std::to_string(v - 100 + 8);
                    else if (v == 49) pen.bg = "d";
                    else if (v == 38) pen.fg = colour(ps, k);
                    else if (v == 48) pen.bg = colour(ps, k);
                }
            }
            i = j + 1;
            continue;
        }
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
        for (size_t k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        const std::string ch = text.substr(i, len);
        i += len;
        auto& row = out.back();
        if (joins(cp) && !row.empty()) {
            row.back().ch += ch;
            continue;
        }
        FullCell cell = pen;
        cell.ch = ch;
        row.push_back(cell);
    }
    out.resize(static_cast<size_t>(rows));
    // capture-pane ends a row at its last written cell and leaves out the
    // trailing spaces then, whatever their colours: which trailing blanks
    // it shows depends on how they were drawn, so none is compared.
    for (auto& row : out)
        while (!row.empty() && row.back().ch == " ") row.pop_back();
    return out;
}

std::string full_text(const std::vector<FullCell>& row) {
    std::string s;
    for (const FullCell& c : row) s += c.ch;
    return s;
}

// Rows differing in text, or in a cell's colours or renditions (blanks by
// their background only); with `name` set the first few are reported.
int full_differences(const std::string& want_text, const std::string& got_text, int rows,
                     const std::vector<std::string>& only, const char* name = nullptr, size_t step = 0) {
    const auto want = parse_full(want_text, rows), got = parse_full(got_text, rows);
    int diffs = 0;
    for (int r = 0; r < rows; ++r) {
        const auto& w = want[static_cast<size_t>(r)];
        const auto& g = got[static_cast<size_t>(r)];
        if (!only.empty()) {
            bool kept = false;
            for (const std::string& o : only) kept = kept || full_text(w).find(o) != std::string::npos;
            if (!kept) continue;
        }
        if (full_text(w) != full_text(g)) {
            if (++diffs <= 3 && name)
                ADD_FAILURE() << name << " step " << step << " row " << r << "\n want: " << full_text(w)
                              << "\n  got: " << full_text(g);
            continue;
        }
        for (size_t c = 0; c < w.size() && c < g.size(); ++c) {
            const bool blank = w[c].ch == " " && g[c].ch == " " && !((w[c].attrs | g[c].attrs) & (1u << 7));
            if (w[c] == g[c] || (blank && w[c].bg == g[c].bg)) continue;
            if (++diffs <= 3 && name)
                ADD_FAILURE() << name << " step " << step << " row " << r << " cell " << c << " (" << w[c].ch
                              << ") want " << w[c].fg << "/" << w[c].bg << "/" << w[c].attrs << " got " << g[c].fg
                              << "/" << g[c].bg << "/" << g[c].attrs;
            break;
        }
    }
    return diffs;
}

struct FullStep {
    std::vector<std::string> keys;
    std::string wait;                // text both show once the step is done
    std::vector<std::string> only;   // compare only the rows showing one of these
};

struct FullProgram {
    const char* name;
    const char* needs;               // the program that must be installed
    std::string command;             // run by /bin/sh in both, in a directory with the fixtures
    std::vector<FullStep> steps;
};

void compare_full(const FullProgram& p, int cols, int rows) {
    if (!have(p.needs)) GTEST_SKIP() << "no " << p.needs;
    const std::string dir = velterm_temp_dir("programs-full");
    {
        std::ofstream(dir + "/sample.c") << "#include <stdio.h>\n/* a comment */\nint main(void) {\n"
                                            "    int n = 42;  // the answer\n    printf(\"%d\\n\", n);\n"
                                            "    return 0;\n}\n";
        std::ofstream(dir + "/scripts.txt")
            << "Greek: \xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xE1\xBC\x80\xCF\x81\xCF\x87\xE1\xBD\xB4\n"
               "Cyrillic: \xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD1\x81\xD1\x82\xD0\xB2\xD1\x83\xD0\xB9, \xD1\x91\xD0\xB6\n"
               "CJK: \xE4\xB8\xAD\xE6\x96\x87 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 "
               "\xE3\x81\x8B\xE3\x81\xAA|\n"
               "emoji: \xF0\x9F\x98\x80 \xF0\x9F\x8E\x89 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xE2\x9C\x93|\n"
               "marks: e\xCC\x81 a\xCC\x88 n\xCC\x83 o\xCC\x82\xCC\x81 q\xCC\x83|\n"
               "quotes: \xE2\x80\x9C\xE2\x80\xA6\xE2\x80\x9D caf\xC3\xA9 \xE2\x82\xAC \xC2\xBD \xE2\x95\x94\xE2\x95\x90"
               "\xE2\x95\x97 \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\n";
        std::ofstream colours(dir + "/colours.txt");
        for (int i = 0; i < 120; ++i)
            colours << "\033[38;2;" << (i * 2) % 256 << ";" << (255 - i * 2) % 256 << ";" << (i * 7) % 256 << "mrgb " << i
                    << "\033[0m \033[48;5;" << i + 16 << "m256 " << i + 16 << "\033[0m \033[3mitalic\033[23m \033[9mstrike"
                    << "\033[29m \033[2mdim\033[22m \033[10" << i % 8 << "mbright\033[0m \033[1;7mbold rev\033[0m "
                    << "\033[4munder\033[24m \xCE\xA9\xD0\xBC\xE4\xB8\xAD\n";
        std::ofstream(dir + "/page.html")
            << "<html><head><title>Test page</title></head><body><h1>Heading</h1>\n"
               "<p>Some <b>bold</b>, <u>underlined</u> and <a href=\"other.html\">a link</a>, "
               "<a href=\"#x\">another</a>.</p>\n<ul><li>\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1"
               "</li><li>\xE4\xB8\xAD\xE6\x96\x87</li></ul>\n"
               "<form><input type=text name=q value=\"search\"> <input type=submit value=\"Go\"></form></body></html>\n";
        std::ofstream(dir + "/para.txt") << "This is a long paragraph of text that the editor fills when Alt+Q "
                                             "reaches it, since it is much longer than the fill column of seventy.\n\n"
                                             "second paragraph\n";
        std::ofstream(dir + "/other.html") << "<html><body><p>The other page</p></body></html>\n";
        std::ofstream(dir + "/run.sh") << "cd " << dir << "\nprintf '\\033[H\\033[2J'\n" << p.command << "\n";
    }
    const std::vector<std::string> host_env = {"TERM=xterm", "LANG=C.UTF-8", "HOME=" + dir};
    auto ref = TmuxSession::start("sh " + dir + "/run.sh", cols, rows, host_env);
    ASSERT_TRUE(ref);
    auto drv = TestDriver::start("name Programs\nline prog profile=xterm pty /bin/sh -c 'HOME=" + dir + " exec sh " +
                                 dir + "/run.sh'\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"prog"}, "", {"COLORTERM=truecolor"}, cols, rows + 1);
    ASSERT_TRUE(vs);
    for (size_t s = 0; s < p.steps.size(); ++s) {
        const FullStep& st = p.steps[s];
        if (!st.keys.empty()) {
            ref->send_keys(st.keys);
            vs->tmux->send_keys(st.keys);
        }
        if (!st.wait.empty()) {
            ASSERT_TRUE(ref->wait_for(st.wait)) << p.name << " step " << s << ": tmux never showed " << st.wait;
            ASSERT_TRUE(vs->wait_for(st.wait)) << p.name << " step " << s << ": velterm never showed " << st.wait;
        }
        auto same = [&](const std::string& got, const std::string& want) {
            return full_differences(want, got, rows, st.only) == 0;
        };
        std::string got, want;
        if (tmux_panes_agree(*vs->tmux, *ref, same, got, want, true)) continue;
        full_differences(want, got, rows, st.only, p.name, s);
        return;
    }
    remove_tree(dir);
}

const char* VIM = "vim -n -u NONE -i NONE -N -c 'syntax on' -c 'set number ruler laststatus=2' ";

const FullProgram FULL_PROGRAMS[] = {
    {"vim-rgb", "vim",
     std::string(VIM) + "-c 'set termguicolors' -c 'colorscheme habamax' sample.c; printf 'vim ended\\n'; exec sleep 60",
     {{{}, "All", {}},
      {{"j", "j", "V", "j"}, "VISUAL LINE", {}},
      {{"Escape", ":split", "Enter"}, "sample.c", {}},
      {{":qa!", "Enter"}, "vim ended", {}}}},
    {"vim-256", "vim",
     std::string(VIM) + "-c 'set t_Co=256 cursorline' -c 'colorscheme habamax' sample.c; printf 'vim ended\\n'; exec sleep 60",
     {{{}, "All", {}}, {{":vsplit", "Enter", "j", "j"}, "sample.c", {}}, {{":qa!", "Enter"}, "vim ended", {}}}},
    {"utf8", "cat", "cat scripts.txt; printf 'cat ended\\n'; exec sleep 60", {{{}, "cat ended", {}}}},
    {"less-R", "less",
     "printf 'before less\\n'; less -R colours.txt; printf 'less ended\\n'; exec sleep 60",
     {{{}, "rgb 22", {}},
      {{"5", "0", "g"}, "\nrgb 50 ", {}},
      {{"G"}, "rgb 119", {}},
      {{"q"}, "less ended", {}}}},
    {"man", "man",
     "MANPAGER=less MANWIDTH=100 man ls; printf 'man ended\\n'; exec sleep 60",
     {{{}, "NAME", {}}, {{"/", "sort", "Enter"}, "sort", {}}, {{"q"}, "man ended", {}}}},
    {"w3m", "w3m",
     "w3m -o confirm_qq=0 page.html; printf 'w3m ended\\n'; exec sleep 60",
     {{{}, "Heading", {}},
      {{"Tab", "Tab"}, "Heading", {}},
      {{"Escape", "Tab"}, "Heading", {}},   // a quick Esc: w3m's own prefix (the link before)
      {{"Enter"}, "The other page", {}},
      {{"B"}, "Heading", {}},
      {{"q"}, "w3m ended", {}}}},
    {"mc", "mc",
     MC,
     {{{}, "one", {}}, {{"F9"}, "Left", {}}, {{"Escape", "Escape"}, "one", {}}}},
    // Alt keys reach the editor: fill-paragraph, a word upper-cased, the
    // buffer's start, M-x.
    {"mg", "mg",
     "mg -n para.txt; printf 'mg ended\\n'; exec sleep 60",
     {{{}, "para.txt", {}},
      {{"M-q"}, "Alt+Q\nreaches it", {}},
      {{"M->", "M-<", "M-f", "M-f", "M-u"}, "This is A long", {}},
      {{"M-x"}, "M-x", {}},
      {{"goto-line", "Enter", "3", "Enter", "M-u"}, "SECOND", {}},
      {{"C-x", "C-c"}, "Save file", {}},
      {{"n"}, "really exit", {}},
      {{"yes", "Enter"}, "mg ended", {}}}},
    // htop's figures and processes differ between the two: its column
    // header and the function keys' row are compared.
    {"htop", "htop", "exec htop -d 600", {{{}, "F10Quit", {"PID USER", "F10Quit"}}, {{"F2"}, "Setup", {"F10Done"}}}},
};

void PrintTo(const FullProgram& p, std::ostream* os) { *os << p.name; }

// At the sizes of the pane: the line's own size, one row less.
using FullCase = std::tuple<FullProgram, std::pair<int, int>>;

class ProgramsInFullColour : public ::testing::TestWithParam<FullCase> {};

TEST_P(ProgramsInFullColour, AsTmuxShowsThem) {
    const auto& [program, size] = GetParam();
    compare_full(program, size.first, size.second);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramsInFullColour,
                         ::testing::Combine(::testing::ValuesIn(FULL_PROGRAMS),
                                            ::testing::Values(std::pair{80, 24}, std::pair{160, 48})),
                         [](const ::testing::TestParamInfo<FullCase>& i) {
                             std::string n = std::get<0>(i.param).name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             const auto size = std::get<1>(i.param);
                             return n + "_" + std::to_string(size.first) + "x" + std::to_string(size.second);
                         });

}  // namespace
