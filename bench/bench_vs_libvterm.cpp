// Emulation throughput against libvterm (state and screen layers, 8-bit
// mode, 24 x 80) on the same byte streams. Both sides run in turn in every
// repetition, so a noisy machine slows both alike; the ratio is taken per
// repetition.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../console/screen.h"
#include "../console/terminal.h"
#include "../term/velterm.h"
#include "stats.h"
#include "streams.h"

#if __has_include(<vterm.h>) && defined(VELOR_HAVE_VTERM)
#include <vterm.h>
#define HAVE_VTERM 1
#endif

namespace {

constexpr double MIN_SECONDS = 0.25;   // per side and repetition

// Feeds the stream over and over to a new line for at least MIN_SECONDS and returns millions of
// bytes per second. The profile and character set are fixed before the clock starts, so the setup
// is not part of the rate.
double velor_rate(const std::string& stream, EmuProfile profile, const char* charset = "CP437") {
    con_open_headless();
    con_video_setup(0x07, 0x07);
    EmuLine line = emu_line_new(profile);
    charset_open(line.charset, charset);
    auto t0 = std::chrono::steady_clock::now();
    size_t bytes = 0;
    double t = 0;
    do {
        // In the pieces the line loop hands over.
        const auto* p = reinterpret_cast<const uint8_t*>(stream.data());
        // The last piece is whatever remains: a stream of 1000 bytes goes in as 512 and 488.
        for (size_t at = 0; at < stream.size(); at += 512) emu_feed(line, p + at, std::min<size_t>(512, stream.size() - at));
        bytes += stream.size();
        // The clock is read after a whole pass, so the byte count and the time cover the same work
        // even when the last pass runs beyond the minimum.
        t = bench::seconds_since(t0);
    } while (t < MIN_SECONDS);
    return static_cast<double>(bytes) / t / 1e6;
}

#ifdef HAVE_VTERM
// The counterpart of velor_rate: same minimum time, same whole passes, same unit, so the two
// results can be divided.
double vterm_rate(const std::string& stream, bool utf8 = false) {
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, utf8 ? 1 : 0);
    // Obtaining the screen attaches the state and screen layers to the parser. Without it libvterm
    // would parse the bytes but keep no cells, and the comparison would be uneven.
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    auto t0 = std::chrono::steady_clock::now();
    size_t bytes = 0;
    double t = 0;
    do {
        // Fed in pieces the size a terminal's read gives.
        for (size_t at = 0; at < stream.size(); at += 4096) {
            size_t n = std::min<size_t>(4096, stream.size() - at);
            vterm_input_write(vt, stream.data() + at, n);
        }
        bytes += stream.size();
        t = bench::seconds_since(t0);
    } while (t < MIN_SECONDS);
    // Frees the screen along with the terminal; it has no release call of its own.
    vterm_free(vt);
    return static_cast<double>(bytes) / t / 1e6;
}

// UTF-8 lines: a UTF-8-heavy stream against libvterm in its UTF-8 mode, and
// the ASCII streams on a UTF-8 line against the same on a CP437 line (whose
// bytes are the cells), both sides in turn in every repetition.
void charsets(int reps) {
    charset_load_fit(VELOR_BUILD_DIR "/share/velor/cp437.fit");
    printf("## 1b. Character sets\n\n");
    printf("A 1 MB UTF-8 stream (box drawing, accented words, typographic punctuation) on a UTF-8 line "
           "against libvterm in UTF-8 mode; MB/s of host bytes.\n\n");
    printf("| stream | profile | velor MB/s | libvterm MB/s | ratio (min / median / max) | goal >= 5 |\n");
    printf("|---|---|---|---|---|---|\n");
    const std::string u = bench::utf8_stream(1u << 20);
    bool all = true;
    // Starts above any plausible ratio, so the first median replaces it.
    double worst = 1e9;
    for (EmuProfile profile : {EmuProfile::classic, EmuProfile::xterm}) {
        std::vector<double> v, l, r;
        for (int i = 0; i < reps; ++i) {
            const double a = velor_rate(u, profile, "UTF-8");
            const double b = vterm_rate(u, true);
            v.push_back(a);
            l.push_back(b);
            // Dividing within the pair keeps a slow spell from skewing the result: 600 against 100
            // and 300 against 50 both give 6. The median of these ratios need not equal the ratio
            // of the two medians shown beside it.
            r.push_back(a / b);
        }
        const bench::Spread rs = bench::spread(r);
        // The median decides, so with 7 repetitions up to three outliers on one side cannot turn
        // the verdict. One profile that misses keeps the goal unmet for good.
        all = all && rs.median >= 5.0;
        worst = std::min(worst, rs.median);
        printf("| utf-8 | %s | %s | %s | %s | %s |\n", profile == EmuProfile::xterm ? "xterm" : "classic",
               bench::show(bench::spread(v)).c_str(), bench::show(bench::spread(l)).c_str(),
               bench::show(rs, "%.2f").c_str(), rs.median >= 5.0 ? "met" : "NOT met");
        // Output into a pipe is buffered in blocks; flushing makes a finished row visible while
        // the next one is still being measured.
        fflush(stdout);
    }
    printf("\n");
    bench::goal("1b. UTF-8 emulation >= 5x libvterm", all, "lowest median ratio " + bench::fmt("%.2f", worst));

    printf("The ASCII streams on a UTF-8 line and on a CP437 line (xterm profile); the loss is "
           "1 - UTF-8 / CP437 per repetition.\n\n");
    printf("| stream | CP437 line MB/s | UTF-8 line MB/s | loss (min / median / max) | goal <= 5 %% |\n");
    printf("|---|---|---|---|---|\n");
    bool kept = true;
    // Starts at zero, so if the UTF-8 line is no slower on any stream the summary reports a loss
    // of 0.0 %, not a negative one.
    double most = 0;
    for (const bench::Stream& st : bench::STREAMS) {
        const std::string s = st.make(1u << 20);
        std::vector<double> c, w, loss;
        for (int i = 0; i < reps; ++i) {
            const double a = velor_rate(s, EmuProfile::xterm, "CP437");
            const double b = velor_rate(s, EmuProfile::xterm, "UTF-8");
            c.push_back(a);
            w.push_back(b);
            // 200 MB/s on CP437 and 192 on UTF-8 is a loss of 4 %; a faster UTF-8 line gives a
            // negative loss.
            loss.push_back(100.0 * (1.0 - b / a));
        }
        const bench::Spread ls = bench::spread(loss);
        kept = kept && ls.median <= 5.0;
        most = std::max(most, ls.median);
        // The doubled percent sign in show's format is reduced to one by fmt's snprintf. The
        // result arrives here as a %s argument, so it is not interpreted a second time.
        printf("| %s | %s | %s | %s | %s |\n", st.name, bench::show(bench::spread(c)).c_str(),
               bench::show(bench::spread(w)).c_str(), bench::show(ls, "%.1f %%").c_str(),
               ls.median <= 5.0 ? "met" : "NOT met");
        fflush(stdout);
    }
    printf("\n");
    bench::goal("1b. ASCII on a UTF-8 line loses <= 5 % against CP437", kept,
                "largest median loss " + bench::fmt("%.1f %%", most));
}
#endif

}  // namespace

// --write-stream NAME BYTES FILE [ROWS COLS]: the named stream of about
// BYTES bytes and the marker screen after it, for the end-to-end runs; the
// redraw stream may be drawn for a screen of ROWS x COLS instead of 24 x 80.
int write_stream(const char* name, long bytes, const char* path, int rows, int cols) {
    if (rows > 0 && (std::string(name) != "redraw" || rows < 2 || cols < 42)) {
        fprintf(stderr, "only the redraw stream takes a size (at least 2 x 42)\n");
        return 2;
    }
    for (const bench::Stream& st : bench::STREAMS) {
        if (std::string(st.name) != name) continue;
        const std::string s = (rows > 0 ? bench::redraw_stream_sized(static_cast<size_t>(bytes), rows, cols)
                                        : st.make(static_cast<size_t>(bytes))) +
                              bench::marker_screen();
        FILE* f = fopen(path, "wb");
        if (!f) return 1;
        bool ok = fwrite(s.data(), 1, s.size(), f) == s.size();
        ok = fclose(f) == 0 && ok;
        return ok ? 0 : 1;
    }
    fprintf(stderr, "no stream named %s\n", name);
    return 2;
}

int main(int argc, char** argv) {
    if ((argc == 5 || argc == 7) && std::string(argv[1]) == "--write-stream")
        return write_stream(argv[2], atol(argv[3]), argv[4], argc == 7 ? atoi(argv[5]) : 0, argc == 7 ? atoi(argv[6]) : 0);
    int reps = argc > 1 ? atoi(argv[1]) : 7;
    if (reps < 1) reps = 1;
#ifndef HAVE_VTERM
    printf("libvterm is not installed (libvterm-dev); emulation comparison skipped\n");
    return 0;
#else
    printf("## 1. Emulation against libvterm, both profiles\n\n");
    printf("Same 1 MB streams, %d repetitions, each side at least %.2f s per repetition. "
           "MB/s as min / median / max; the ratio is velor / libvterm per repetition.\n\n",
           reps, MIN_SECONDS);
    printf("| stream | profile | velor MB/s | libvterm MB/s | ratio (min / median / max) | goal >= 5 |\n");
    printf("|---|---|---|---|---|---|\n");
    bool all = true;
    std::string worst;
    double worst_ratio = 1e9;
    for (const bench::Stream& st : bench::STREAMS)
    for (EmuProfile profile : {EmuProfile::classic, EmuProfile::xterm}) {
        const char* pname = profile == EmuProfile::xterm ? "xterm" : "classic";
        const std::string s = st.make(1u << 20);
        std::vector<double> v, l, r;
        for (int i = 0; i < reps; ++i) {
            double a = velor_rate(s, profile);
            double b = vterm_rate(s);
            v.push_back(a);
            l.push_back(b);
            r.push_back(a / b);
        }
        bench::Spread rs = bench::spread(r);
        bool met = rs.median >= 5.0;
        all = all && met;
        if (rs.median < worst_ratio) {
            worst_ratio = rs.median;
            worst = std::string(st.name) + ", " + pname;
        }
        printf("| %s | %s | %s | %s | %s | %s |\n", st.name, pname, bench::show(bench::spread(v)).c_str(),
               bench::show(bench::spread(l)).c_str(), bench::show(rs, "%.2f").c_str(), met ? "met" : "NOT met");
        fflush(stdout);
    }
    printf("\n");
    bench::goal("1. emulation >= 5x libvterm on every stream, both profiles", all,
                "lowest median ratio " + bench::fmt("%.2f", worst_ratio) + " (" + worst + ")");
    charsets(reps);
    return 0;
#endif
}
