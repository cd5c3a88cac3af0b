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

double velor_rate(const std::string& stream, EmuProfile profile) {
    con_open_headless();
    con_video_setup(0x07, 0x07);
    EmuLine line = emu_line_new(profile);
    auto t0 = std::chrono::steady_clock::now();
    size_t bytes = 0;
    double t = 0;
    do {
        // In the pieces the line loop hands over.
        const auto* p = reinterpret_cast<const uint8_t*>(stream.data());
        for (size_t at = 0; at < stream.size(); at += 512) emu_feed(line, p + at, std::min<size_t>(512, stream.size() - at));
        bytes += stream.size();
        t = bench::seconds_since(t0);
    } while (t < MIN_SECONDS);
    return static_cast<double>(bytes) / t / 1e6;
}

#ifdef HAVE_VTERM
double vterm_rate(const std::string& stream) {
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 0);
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
    vterm_free(vt);
    return static_cast<double>(bytes) / t / 1e6;
}
#endif

}  // namespace

// --write-stream NAME BYTES FILE: the named stream of about BYTES bytes and
// the marker screen after it, for the end-to-end runs.
int write_stream(const char* name, long bytes, const char* path) {
    for (const bench::Stream& st : bench::STREAMS) {
        if (std::string(st.name) != name) continue;
        const std::string s = st.make(static_cast<size_t>(bytes)) + bench::marker_screen();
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
    if (argc == 5 && std::string(argv[1]) == "--write-stream") return write_stream(argv[2], atol(argv[3]), argv[4]);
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
    return 0;
#endif
}
