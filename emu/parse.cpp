// The escape parser: an explicit state machine over spans of host bytes, in
// the structure of ECMA-48 (C0 controls, ESC with intermediates, CSI with a
// private marker, parameters with ':' sub-parameters, intermediates and a
// final byte, strings to BEL or ST). The dialect decides what a sequence
// does; the parser only finds where it begins and ends.
//
// Classic keeps its own reading, byte for byte: after ESC only the bytes of
// its escape table begin anything (any other byte is dropped and what
// follows is text: there are no strings); in a control sequence only digits
// and ';' are parameters, any other byte, a blank or a control too, is the
// final byte (a '?' the private mark), and a semicolon right before the
// final byte adds no parameter.
#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "emu.h"

EmuHooks emu_hooks;

namespace {

using S = EmuParseState;

bool is_xterm(const EmuLine& l) { return l.profile == EmuProfile::xterm; }

// Only what a sequence reads before it writes: each further parameter
// slot is cleared as the parameter before it ends.
void seq_clear(EmuSeq& s) {
    s.count = 0;
    s.digits = false;
    s.prefix = 0;
    s.inter_count = 0;
    s.final_byte = 0;
    s.param[0] = 0;
    s.sub[0] = false;
}

int param_limit(const EmuLine& l) { return is_xterm(l) ? EMU_MAX_PARAMS : EMU_CLASSIC_PARAMS; }

// Ends the parameter being read (at a separator or the final byte).
void param_end(EmuLine& l, bool at_final) {
    EmuSeq& s = l.parser.seq;
    if (at_final && !s.digits) {
        // Classic: "5;H" has one parameter, ";H" none after the first.
        // xterm: a trailing separator leaves a default, the same as none.
        return;
    }
    s.digits = false;
    if (s.count >= param_limit(l)) return;   // beyond the list a parameter is dropped
    ++s.count;
    if (s.count < EMU_MAX_PARAMS) {
        s.param[s.count] = 0;
        s.sub[s.count] = false;
    }
}

void param_digit(EmuLine& l, uint8_t b) {
    EmuSeq& s = l.parser.seq;
    const int limit = param_limit(l);
    s.digits = true;
    if (s.count >= limit) return;
    int& v = s.param[s.count];
    v = std::min(v * 10 + (b - '0'), EMU_PARAM_MAX);
}

void to_ground(EmuLine& l) { l.parser.state = S::ground; }

void begin_escape(EmuLine& l) {
    seq_clear(l.parser.seq);
    l.parser.state = S::escape;
}

void begin_csi(EmuLine& l) {
    seq_clear(l.parser.seq);
    l.parser.state = S::csi_param;
}

void begin_string(EmuLine& l, uint8_t kind) {
    l.parser.string_kind = kind;
    l.parser.text.clear();
    l.parser.text_over = false;
    l.parser.state = S::string;
}

void begin_text(EmuLine& l, S state) {
    l.parser.text.clear();
    l.parser.text_over = false;
    l.parser.state = state;
}

void keep(EmuParser& p, uint8_t b, size_t limit) {
    if (p.text.size() < limit) p.text.push_back(static_cast<char>(b));
    else p.text_over = true;
}

void control(EmuLine& l, uint8_t b) {
    if (is_xterm(l)) emu_xterm_control(l, b);
    else emu_classic_control(l, b);
}

void csi_dispatch(EmuLine& l, uint8_t final_byte) {
    EmuSeq& s = l.parser.seq;
    s.final_byte = final_byte;
    to_ground(l);
    if (is_xterm(l)) emu_xterm_csi(l, s);
    else emu_classic_csi(l, s);
    // The dialect may have started a text (ESC [ v, ESC [ w, ESC [ @).
}

void string_done(EmuLine& l) {
    to_ground(l);
    if (is_xterm(l) && (l.parser.string_kind == ']' || l.parser.string_kind == '_'))
        emu_xterm_string(l, l.parser.string_kind, l.parser.text);
    if (l.parser.text.capacity() > 4096) {
        l.parser.text.clear();
        l.parser.text.shrink_to_fit();
    }
}

bool string_introducer(uint8_t b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }

// ESC and the byte after it.
void on_escape(EmuLine& l, uint8_t b) {
    if (!is_xterm(l)) {
        to_ground(l);
        if (b == '[') begin_csi(l);
        else if (b == '(') l.parser.state = S::charset_classic;
        else emu_classic_esc(l, b);
        return;
    }
    if (b == 0x18 || b == 0x1A) return to_ground(l);
    if (b == 0x1B) return begin_escape(l);
    if (b < 0x20) return control(l, b);
    if (b >= 0x20 && b <= 0x2F) {
        EmuSeq& s = l.parser.seq;
        if (s.inter_count < EMU_MAX_INTERMEDIATES) s.inter[s.inter_count] = b;
        ++s.inter_count;
        l.parser.state = S::escape_inter;
        return;
    }
    if (l.parser.state == S::escape) {
        if (b == '[') return begin_csi(l);
        if (string_introducer(b)) return begin_string(l, b);
    }
    to_ground(l);
    if (b == 0x7F) return;
    if (b > 0x7E) return;   // not a final byte: the sequence ends here
    l.parser.seq.final_byte = b;
    emu_xterm_esc(l, l.parser.seq);
}

// Classic has no intermediates: the first byte that is no digit and no
// ';' ends the sequence.
void on_csi_classic(EmuLine& l, uint8_t b) {
    EmuSeq& s = l.parser.seq;
    if (b >= '0' && b <= '9') return param_digit(l, b);
    if (b == ';') return param_end(l, false);
    if (b == '?' && s.prefix == 0) {
        // The private mark: its own parameter list follows.
        param_end(l, true);
        seq_clear(s);
        s.prefix = '?';
        return;
    }
    param_end(l, true);
    csi_dispatch(l, b);
}

void on_csi_xterm(EmuLine& l, uint8_t b) {
    EmuSeq& s = l.parser.seq;
    if (b == 0x18 || b == 0x1A) return to_ground(l);
    if (b == 0x1B) return begin_escape(l);
    if (b < 0x20) return control(l, b);
    if (b == 0x7F) return;
    if (b >= 0x40 && b <= 0x7E) {
        if (l.parser.state == S::csi_ignore) return to_ground(l);
        if (l.parser.state == S::csi_param) param_end(l, true);
        return csi_dispatch(l, b);
    }
    if (b > 0x7E) {
        l.parser.state = S::csi_ignore;
        return;
    }
    switch (l.parser.state) {
    case S::csi_param:
        if (b >= '0' && b <= '9') return param_digit(l, b);
        if (b == ';' || b == ':') {
            const int before = s.count;
            s.digits = true;   // an empty parameter before a separator is a default 0
            param_end(l, false);
            if (b == ':' && s.count > before && s.count < param_limit(l)) s.sub[s.count] = true;
            return;
        }
        if (b >= 0x3C && b <= 0x3F) {
            if (s.count == 0 && !s.digits && s.prefix == 0) s.prefix = b;
            else l.parser.state = S::csi_ignore;
            return;
        }
        if (b >= 0x20 && b <= 0x2F) {
            param_end(l, true);
            l.parser.state = S::csi_inter;
            if (s.inter_count < EMU_MAX_INTERMEDIATES) s.inter[s.inter_count] = b;
            ++s.inter_count;
        }
        return;
    case S::csi_inter:
        if (b >= 0x20 && b <= 0x2F) {
            if (s.inter_count < EMU_MAX_INTERMEDIATES) s.inter[s.inter_count] = b;
            ++s.inter_count;
        } else {
            l.parser.state = S::csi_ignore;
        }
        return;
    default: return;   // csi_ignore
    }
}

void on_string(EmuLine& l, uint8_t b) {
    EmuParser& p = l.parser;
    if (p.state == S::string_esc) {
        if (b == '\\') return string_done(l);
        // Any other byte ends the string unfinished and begins a sequence.
        to_ground(l);
        begin_escape(l);
        return on_escape(l, b);
    }
    if (b == 0x07) return string_done(l);
    if (b == 0x1B) {
        p.state = S::string_esc;
        return;
    }
    if (b == 0x18 || b == 0x1A) return to_ground(l);
    if (p.string_kind == ']') keep(p, b, EMU_STRING_KEEP);
    // An APC only while it may be one of this system's requests.
    else if (p.string_kind == '_') keep(p, b, EMU_REQUEST_KEEP);
}

// On an xterm line ESC [ v and ESC [ w are this system's own and may come
// by chance (cat of a binary file): what follows is taken as their text
// only while it looks like one, printable and within the command's bound.
// A control or too long a text gives the held bytes back as output, then
// the byte itself, so nothing is hidden and nothing is run.
bool xterm_text_abandoned(EmuLine& l, uint8_t b) {
    EmuParser& p = l.parser;
    if (b >= 0x20 && b != 0x7F && p.text.size() < EMU_COMMAND_KEEP) return false;
    const std::string held = std::move(p.text);
    p.text.clear();
    p.text_over = false;
    to_ground(l);
    emu_feed(l, reinterpret_cast<const uint8_t*>(held.data()), held.size());
    emu_feed(l, &b, 1);
    return true;
}

void on_text(EmuLine& l, uint8_t b) {
    EmuParser& p = l.parser;
    const bool status = p.state == S::status_text;
    if (b != 0) {
        if (is_xterm(l)) {
            if (!xterm_text_abandoned(l, b)) p.text.push_back(static_cast<char>(b));
            return;
        }
        return keep(p, b, status ? EMU_STATUS_KEEP : EMU_COMMAND_KEEP);
    }
    to_ground(l);
    if (status) {
        if (p.text.size() > EMU_STATUS_KEEP) p.text.resize(EMU_STATUS_KEEP);
        if (emu_hooks.status) emu_hooks.status(l, p.text);
    } else if (emu_hooks.command) {
        emu_hooks.command(l, p.text, p.text_over, 0);
    }
    p.text.clear();
}

// The end of the run of text that starts at i: the first control (below
// 20h; in xterm 7Fh too). high: a byte of the run is 80h or above. Eight
// bytes a step: a byte below 20h borrows into its top bit when 20h is
// taken from it (7Fh: its XOR with 7Fh when 1 is), and the lowest byte so
// flagged is exact, since a borrow only runs upwards.
size_t text_run_end(const uint8_t* p, size_t i, size_t n, bool xterm, bool& high) {
    constexpr uint64_t ones = 0x0101010101010101u, tops = 0x8080808080808080u;
    uint64_t seen = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step: a byte below 20h is one the unsigned minimum
    // with 1Fh leaves as it is.
    const __m128i low = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
    for (; i + 16 <= n; i += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i stop = _mm_cmpeq_epi8(_mm_min_epu8(w, low), w);
        if (xterm) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(w, del));
        const unsigned at_mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        const unsigned tops = static_cast<unsigned>(_mm_movemask_epi8(w));
        if (at_mask != 0) {
            const int at = std::countr_zero(at_mask);
            seen |= tops & ((1u << at) - 1);
            high = seen != 0;
            return i + static_cast<size_t>(at);
        }
        seen |= tops;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (uint64_t w; i + 8 <= n; i += 8) {
            std::memcpy(&w, p + i, 8);
            uint64_t stop = (w - ones * 0x20) & ~w & tops;
            if (xterm) {
                const uint64_t d = w ^ (ones * 0x7F);
                stop |= (d - ones) & ~d & tops;
            }
            if (stop != 0) {
                const int at = std::countr_zero(stop) / 8;
                seen |= w & tops & ((uint64_t{1} << (8 * at)) - 1);
                high = seen != 0;
                return i + static_cast<size_t>(at);
            }
            seen |= w & tops;
        }
    }
    for (; i < n && p[i] >= 0x20 && !(xterm && p[i] == 0x7F); ++i) seen |= p[i] & 0x80u;
    high = seen != 0;
    return i;
}

}  // namespace

void emu_feed(EmuLine& l, const uint8_t* bytes, size_t n) {
    size_t i = 0;
    const bool xterm = is_xterm(l);
    while (i < n) {
        EmuParser& p = l.parser;
        if (p.state == S::ground) {
            // Runs of text go out in one piece.
            bool high = false;
            const size_t k = text_run_end(bytes, i, n, xterm, high);
            if (k > i) {
                if (!high && charset_take_ascii(l.charset, bytes[k - 1])) emu_print_run(l, bytes + i, k - i);
                else emu_text(l, bytes + i, k - i);
                i = k;
                continue;
            }
            const uint8_t b = bytes[i++];
            if (!charset_interrupt_quiet(l.charset)) emu_text_end(l);
            if (b != 0x1B) {
                control(l, b);
            } else if (i < n && bytes[i] == '[') {
                // ESC [ straight to its parameters, as on_escape takes it.
                ++i;
                begin_csi(l);
            } else {
                begin_escape(l);
            }
            continue;
        }
        if (p.state == S::csi_param) {
            // The parameters' digits and separators, the bulk of most
            // sequences, in a tight loop (';' reads alike in both profiles).
            EmuSeq& q = p.seq;
            const int limit = param_limit(l);
            while (i < n) {
                if (bytes[i] >= '0' && bytes[i] <= '9') {
                    // A number kept in a register while it is read.
                    int v = q.count < limit ? q.param[q.count] : 0;
                    do {
                        v = std::min(v * 10 + (bytes[i] - '0'), EMU_PARAM_MAX);
                    } while (++i < n && bytes[i] >= '0' && bytes[i] <= '9');
                    q.digits = true;
                    if (q.count < limit) q.param[q.count] = v;
                } else if (bytes[i] == ';') {
                    param_end(l, false);
                    ++i;
                } else {
                    break;
                }
            }
            if (i == n) break;
            if (bytes[i] >= 0x40 && bytes[i] <= 0x7E) {
                // The final byte: both profiles end the sequence here.
                param_end(l, true);
                csi_dispatch(l, bytes[i++]);
                continue;
            }
        }
        const uint8_t b = bytes[i++];
        switch (p.state) {
        case S::escape:
        case S::escape_inter: on_escape(l, b); break;
        case S::charset_classic:
            to_ground(l);
            l.line_drawing = b == '0' ? 1 : 0;
            break;
        case S::csi_param:
        case S::csi_inter:
        case S::csi_ignore:
            if (is_xterm(l)) on_csi_xterm(l, b);
            else on_csi_classic(l, b);
            break;
        case S::string:
        case S::string_esc: on_string(l, b); break;
        case S::insert_bytes: {
            // As they come: no controls, no translation; those past the
            // row's end are read and dropped.
            emu_classic_insert_byte(l, b);
            break;
        }
        case S::status_text:
        case S::command_text: on_text(l, b); break;
        case S::ground: break;
        }
    }
}

void emu_abandon(EmuLine& l) {
    charset_reset(l.charset);
    l.parser.state = S::ground;
    l.parser.text.clear();
    l.parser.insert_left = 0;
}

void emu_begin_text(EmuLine& l, bool status) { begin_text(l, status ? S::status_text : S::command_text); }

void emu_begin_insert(EmuLine& l, int n, int fit) {
    if (n <= 0) return;
    l.parser.insert_left = n;
    l.parser.insert_fit = fit;
    l.parser.state = S::insert_bytes;
}
