// Repetition statistics and the markdown rows the comparison benchmarks
// print; bench/run gathers them into RESULTS.md.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return s;
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

inline std::string fmt(const char* f, double x) {
    char b[64];
    snprintf(b, sizeof b, f, x);
    return b;
}

inline std::string show(const Spread& s, const char* f = "%.1f") {
    return fmt(f, s.min) + " / " + fmt(f, s.median) + " / " + fmt(f, s.max);
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A goal line bench/run turns into the summary table: GOAL|name|met|text
inline void goal(const std::string& name, bool met, const std::string& text) {
    printf("GOAL|%s|%s|%s\n", name.c_str(), met ? "met" : "NOT met", text.c_str());
}

}  // namespace bench
