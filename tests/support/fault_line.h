// The faulty line of the transfer tests and benchmarks (tests/test_xfer_chain
// relays through it in a thread, bench/fault_relay as a program): one
// direction of a line that drops, repeats, damages (a random change) and
// flips one bit of bytes, or two bits a few bytes apart, each kind at its
// own rate per byte, from a fixed seed. A byte meets at most one fault; the
// gaps between faults are drawn (geometric, as a draw per byte would give
// them), so the clean stretches cost a copy and the line is not the slow
// part of what it measures. Header only: the benchmark builds without the
// tests.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

struct FaultRates {
    double drop = 0, repeat = 0, damage = 0, flip = 0, pair = 0;
    double total() const { return drop + repeat + damage + flip + pair; }
    // The benchmark's line: every kind but the random change at one rate.
    static FaultRates each(double rate) { return {rate, rate, 0, rate, rate}; }
};

class FaultLine {
public:
    FaultLine(const FaultRates& rates, unsigned seed) : rates_(rates), rng_(seed) { gap_ = draw_gap(); }

    // Appends to out what n bytes at in become on their way.
    void pass(const char* in, size_t n, std::string& out) {
        size_t i = 0;
        while (i < n) {
            if (pair_in_ > 0) {
                // The second flip of a pair lands a few bytes on: byte by
                // byte until it has.
                char c = in[i++];
                if (--pair_in_ == 0) c = flipped(c);
                if (gap_ == 0) {
                    fault(c, out);
                    gap_ = draw_gap();
                } else {
                    --gap_;
                    out.push_back(c);
                }
                continue;
            }
            const size_t run = gap_ < n - i ? static_cast<size_t>(gap_) : n - i;
            out.append(in + i, run);
            i += run;
            gap_ -= run;
            if (i < n) {
                fault(in[i++], out);
                gap_ = draw_gap();
            }
        }
    }
    int faults() const { return faults_; }

private:
    // Clean bytes before the next fault.
    uint64_t draw_gap() {
        const double p = rates_.total();
        if (p <= 0) return std::numeric_limits<uint64_t>::max();
        if (p >= 1) return 0;
        const double u = 1.0 - std::uniform_real_distribution<double>(0, 1)(rng_);  // (0, 1]
        const double g = std::floor(std::log(u) / std::log1p(-p));
        return g >= 1e18 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(g);
    }
    char flipped(char c) { return static_cast<char>(c ^ (1 << (rng_() % 8))); }
    // One fault on byte c, its kind in proportion to the rates.
    void fault(char c, std::string& out) {
        ++faults_;
        double r = std::uniform_real_distribution<double>(0, rates_.total())(rng_);
        if ((r -= rates_.drop) < 0) return;
        if ((r -= rates_.repeat) < 0) {
            out.push_back(c);
            out.push_back(c);
            return;
        }
        if ((r -= rates_.damage) < 0) {
            out.push_back(static_cast<char>(c ^ static_cast<char>(1 + rng_() % 255)));
            return;
        }
        if ((r -= rates_.flip) >= 0) pair_in_ = 1 + static_cast<int>(rng_() % 8);
        out.push_back(flipped(c));
    }

    FaultRates rates_;
    std::mt19937 rng_;
    uint64_t gap_ = 0;
    int pair_in_ = 0;  // bytes until the second flip of a pair
    int faults_ = 0;
};

// Both directions of a relay between velhost (side 0) and the line (side
// 1): bytes pass unharmed until velhost's local-command request has gone
// (its NUL), so the tool it asks for starts; after it, each side's own
// faulty line.
class FaultRelayLines {
public:
    FaultRelayLines(const FaultRates& rates, unsigned seed) : line_{FaultLine(rates, seed), FaultLine(rates, seed + 1)} {}

    // What n bytes read on side `from` become, in out (emptied first).
    void pass(int from, const char* in, size_t n, std::string& out) {
        out.clear();
        size_t k = 0;
        for (; !armed_ && k < n; ++k) {
            out.push_back(in[k]);
            if (from == 0 && in[k] == '\0') armed_ = true;
        }
        if (armed_) line_[from].pass(in + k, n - k, out);
    }
    int faults() const { return line_[0].faults() + line_[1].faults(); }

private:
    FaultLine line_[2];
    bool armed_ = false;
};
