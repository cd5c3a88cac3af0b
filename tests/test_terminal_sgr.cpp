// Colours and renditions for a line's own screen on real terminfo entries:
// the palette and the nearest-colour mapping, what each terminal can show
// (its entry and COLORTERM), and the change from one pen to the next.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "colour.h"
#include "sgr.h"
#include "term_internal.h"

namespace {

// Squared distance between two 0xRRGGBB colours, summed over blue, green and red as the shift goes
// 0, 8, 16. Each channel is cast to int before subtracting so that a difference can be negative.
// The largest sum, black to white, is 3 * 255 * 255 = 195075, well within an int.
int dist(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s <= 16; s += 8) {
        const int x = static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF);
        d += x * x;
    }
    return d;
}

// Loads the terminfo entry first, because con_sgr_caps_from_terminfo gets no terminal name and
// reads whichever entry con_ti_setup selected last. The check is EXPECT_TRUE since gtest's fatal
// ASSERT forms cannot be used in a function that returns a value; a missing entry is recorded as a
// failure and the test goes on.
SgrCaps caps_for(const char* term, const char* colorterm = nullptr, bool mono = false) {
    EXPECT_TRUE(con_ti_setup(term, -1)) << term;
    SgrCaps caps;
    con_sgr_caps_from_terminfo(caps, colorterm, mono);
    return caps;
}

SgrPen pen(ConColour fg, ConColour bg = {}, uint16_t attrs = 0) { return SgrPen{fg, bg, attrs}; }

}  // namespace

// Samples each region of the palette: the 16 base colours, the 6x6x6 cube from 16 and the grey
// ramp from 232. Index 67 is 16 + 36*1 + 6*2 + 3, so its channels are cube levels 1, 2 and 3: 5f,
// 87, af. Index 244 is the grey 8 + 10*12 = 128, or 0x80.
TEST(TerminalColour, PaletteAsXtermHasIt) {
    const struct {
        int index;
        uint32_t rgb;
    } table[] = {
        {0, 0x000000}, {1, 0xcd0000}, {9, 0xff0000},  {15, 0xffffff}, {16, 0x000000}, {21, 0x0000ff},
        {67, 0x5f87af}, {196, 0xff0000}, {231, 0xffffff}, {232, 0x080808}, {244, 0x808080}, {255, 0xeeeeee},
    };
    for (const auto& t : table) EXPECT_EQ(con_colour_palette(t.index), t.rgb) << t.index;
}

// Pure red is both entry 9 and entry 196, and black both 0 and 16; the 256-colour answer must be
// the one from 16 up.
TEST(TerminalColour, NearestColours) {
    const struct {
        uint32_t rgb;
        int of256, of16;
    } table[] = {
        {0xff0000, 196, 9},  {0x000000, 16, 0},   {0xffffff, 231, 15}, {0x808080, 244, 8},
        {0x5f87af, 67, 8},   {0x5f87af + 0x010101, 67, 8},             {0x0a0a0a, 232, 0},
        {0xeeeeee, 255, 7},  {0xcd0000, 160, 1},  {0x00cd00, 40, 2},   {0x1c1c1c, 234, 0},
        {0x3a3a3a, 237, 0},  {0xd75f00, 166, 1},  {0x262626, 235, 0},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(std::to_string(t.rgb));
        EXPECT_EQ(con_colour_nearest_256(t.rgb), t.of256);
        EXPECT_EQ(con_colour_nearest_16(t.rgb), t.of16);
    }
    // Over a lattice of the whole cube: no entry of 16..255 (or of the 16) is nearer.
    for (uint32_t r = 0; r < 256; r += 17)
        for (uint32_t g = 3; g < 256; g += 23)
            for (uint32_t b = 5; b < 256; b += 29) {
                // The uneven steps give 16 * 11 * 9 = 1584 colours, most of them off the palette's
                // own values.
                const uint32_t rgb = r << 16 | g << 8 | b;
                int best = INT_MAX, best16 = INT_MAX;
                for (int i = 16; i < 256; ++i) best = std::min(best, dist(rgb, con_colour_palette(i)));
                for (int i = 0; i < 16; ++i) best16 = std::min(best16, dist(rgb, con_colour_palette(i)));
                // Distances are compared, not indices, so where two entries are equally near
                // either answer passes. ASSERT stops at the first miss instead of reporting one
                // for each colour after it.
                ASSERT_EQ(dist(rgb, con_colour_palette(con_colour_nearest_256(rgb))), best) << rgb;
                ASSERT_EQ(dist(rgb, con_colour_palette(con_colour_nearest_16(rgb))), best16) << rgb;
            }
    // An index below 16 comes back unchanged; the cube entries go to the base colour nearest their
    // RGB value.
    EXPECT_EQ(con_colour_256_to_16(4), 4);
    EXPECT_EQ(con_colour_256_to_16(196), 9);
    EXPECT_EQ(con_colour_256_to_16(16), 0);
    EXPECT_EQ(con_colour_256_to_16(231), 15);
}

TEST(TerminalSgrCaps, DepthAndRenditionsByTerminal) {
    const struct {
        const char* term;
        const char* colorterm;
        ConDepth depth;
        bool italic, strike, dim, invisible;
    } table[] = {
        {"xterm-256color", nullptr, ConDepth::c256, true, true, true, true},
        {"xterm-256color", "truecolor", ConDepth::rgb, true, true, true, true},
        {"xterm-256color", "24bit", ConDepth::rgb, true, true, true, true},
        {"xterm-256color", "yes", ConDepth::c256, true, true, true, true},
        {"xterm-direct", nullptr, ConDepth::rgb, true, true, true, true},
        {"tmux-256color", nullptr, ConDepth::c256, true, true, true, true},
        {"tmux-256color", "truecolor", ConDepth::rgb, true, true, true, true},
        {"screen-256color", nullptr, ConDepth::c256, false, false, true, false},
        {"xterm-16color", nullptr, ConDepth::c16, true, true, true, true},
        {"xterm", nullptr, ConDepth::c8, true, true, true, true},
        {"linux", nullptr, ConDepth::c8, false, false, true, false},
        {"vt100", "truecolor", ConDepth::none, false, false, false, false},
        {"vt220", nullptr, ConDepth::none, false, false, false, false},
    };
    // The table pins how COLORTERM combines with the entry: "truecolor" and "24bit" raise 256
    // colours to RGB, "yes" changes nothing, and vt100 stays without colour even with "truecolor".
    // xterm-direct reaches RGB from its entry alone.
    for (const auto& t : table) {
        SCOPED_TRACE(std::string(t.term) + " COLORTERM=" + (t.colorterm ? t.colorterm : "(unset)"));
        const SgrCaps c = caps_for(t.term, t.colorterm);
        EXPECT_EQ(c.depth, t.depth);
        // An empty string in on[] means that the terminal cannot show that rendition. The slots
        // are fixed positions, here 2 for italic, 7 for strike, 1 for dim and 6 for invisible, so
        // reordering them breaks these checks.
        EXPECT_EQ(!c.on[2].empty(), t.italic);
        EXPECT_EQ(!c.on[7].empty(), t.strike);
        EXPECT_EQ(!c.on[1].empty(), t.dim);
        EXPECT_EQ(!c.on[6].empty(), t.invisible);
        EXPECT_FALSE(c.on[0].empty()) << "bold everywhere";
        EXPECT_FALSE(c.on[5].empty()) << "reverse everywhere";
    }
    // The mono flag wins over both the entry's 256 colours and COLORTERM.
    EXPECT_EQ(caps_for("xterm-256color", "truecolor", true).depth, ConDepth::none) << "a monochrome display";
}

// What goes out for one change of pen.
TEST(TerminalSgr, ChangesOnlyWhatDiffers) {
    // A default-constructed ConColour is the terminal's own default colour; going back to it from
    // a set foreground sends 39.
    const ConColour none{};
    const struct {
        const char* term;
        const char* colorterm;
        SgrPen from;
        SgrPen to;
        const char* out;
    } table[] = {
        // Renditions on and off in ECMA-48 terminals, joined into one sequence.
        {"xterm-256color", nullptr, {}, pen(none, none, SGR_BOLD), "\x1b[1m"},
        {"xterm-256color", nullptr, pen(none, none, SGR_BOLD), pen(none, none, SGR_BOLD | SGR_UNDERLINE), "\x1b[4m"},
        {"xterm-256color", nullptr, pen(none, none, SGR_BOLD | SGR_DIM), pen(none, none, SGR_DIM), "\x1b[22;2m"},
        {"xterm-256color", nullptr, pen(none, none, SGR_BOLD | SGR_REVERSE), pen(none, none, SGR_BOLD), "\x1b[27m"},
        {"xterm-256color", nullptr, {}, pen(none, none, SGR_ITALIC | SGR_STRIKE | SGR_INVISIBLE | SGR_BLINK),
         "\x1b[3;5;8;9m"},
        {"xterm-256color", nullptr, pen(none, none, SGR_ITALIC | SGR_STRIKE), {}, "\x1b[23;29m"},
        {"xterm-256color", nullptr, {}, pen(con_colour_index(196), none, SGR_BOLD), "\x1b[1;38;5;196m"},
        {"xterm-256color", nullptr, pen(con_colour_index(196)), pen(con_colour_index(196), con_colour_index(4)),
         "\x1b[44m"},
        {"xterm-256color", nullptr, pen(con_colour_index(3), con_colour_index(4)), pen(none, con_colour_index(4)),
         "\x1b[39m"},
        {"xterm-256color", nullptr, {}, pen(none, con_colour_index(9)), "\x1b[101m"},
        // RGB where the terminal takes it, else the nearest.
        {"xterm-256color", "truecolor", {}, pen(con_colour_rgb(0x010203), con_colour_rgb(0xff8000)),
         "\x1b[38;2;1;2;3;48;2;255;128;0m"},
        {"xterm-direct", nullptr, {}, pen(con_colour_rgb(0x102030), con_colour_index(9)),
         "\x1b[38;2;16;32;48;101m"},
        {"xterm-direct", nullptr, {}, pen(con_colour_index(200)), "\x1b[38;5;200m"},
        {"xterm-256color", nullptr, {}, pen(con_colour_rgb(0xff0000)), "\x1b[38;5;196m"},
        {"xterm-16color", nullptr, {}, pen(con_colour_rgb(0xff0000), con_colour_index(196)), "\x1b[91;101m"},
        {"xterm-16color", nullptr, {}, pen(con_colour_index(12)), "\x1b[94m"},
        // Eight colours: a bright foreground is bold, a bright background the plain one.
        {"xterm", nullptr, {}, pen(con_colour_index(9), con_colour_index(12)), "\x1b[1;31;44m"},
        {"linux", nullptr, {}, pen(none, none, SGR_ITALIC | SGR_UNDERLINE), "\x1b[4m"},
        // No colours: the renditions alone.
        {"vt100", nullptr, {}, pen(con_colour_index(1), none, SGR_REVERSE), "\x1b[7m"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(std::string(t.term) + " -> " + t.out);
        const SgrCaps c = caps_for(t.term, t.colorterm);
        // Both pens are fitted to the terminal before they are compared, so the expected bytes are
        // the result of the two steps together. On linux, italic plus underline comes out as
        // underline alone.
        const SgrPen from = con_sgr_fit(c, t.from), to = con_sgr_fit(c, t.to);
        std::string out;
        // Only differences go out, except where one off code ends two renditions: from bold and
        // dim to dim alone, 22 clears both, so 2 must follow to bring dim back.
        con_sgr_change(c, &from, to, out);
        EXPECT_EQ(out, t.out);
        std::string again;
        con_sgr_change(c, &to, to, again);
        EXPECT_EQ(again, "") << "the same pen sends nothing";
    }
}

TEST(TerminalSgr, ResetWhereNoOffFormExists) {
    // An unknown pen starts from sgr0.
    SgrCaps c = caps_for("xterm-256color");
    std::string out;
    // With no previous pen nothing can be left out: after the reset the whole pen is sent, bold as
    // 1 and colour 2 as 32.
    con_sgr_change(c, nullptr, pen(con_colour_index(2), {}, SGR_BOLD), out);
    EXPECT_EQ(out, "\x1b(B\x1b[m\x1b[1;32m");
    // vt100: bold has no off form, so bold to plain is sgr0.
    c = caps_for("vt100");
    const SgrPen bold = pen({}, {}, SGR_BOLD | SGR_REVERSE), rev = pen({}, {}, SGR_REVERSE);
    out.clear();
    // Reverse is in both pens, yet it has to be sent again, because the sgr0 that ends bold ends
    // reverse as well.
    con_sgr_change(c, &bold, rev, out);
    EXPECT_EQ(out, c.sgr0 + "\x1b[7m");
    // A terminal that is not ECMA-48 at all: its own sequences, sgr0 to end them.
    c = caps_for("wy50");
    EXPECT_FALSE(c.ecma);
    const SgrPen dim = con_sgr_fit(c, pen({}, {}, SGR_DIM)), plain{};
    out.clear();
    con_sgr_change(c, &plain, dim, out);
    // Without ECMA-48 there are no numeric codes to join, so the entry's own dim string goes out
    // as it is.
    EXPECT_EQ(out, c.on[1]);
    out.clear();
    con_sgr_change(c, &dim, plain, out);
    // The plain pen has no renditions to restore, so nothing follows the reset.
    EXPECT_EQ(out, c.sgr0);
}
