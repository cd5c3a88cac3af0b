// The sender: control packets alone, data packets in a window, resends,
// time-outs; fed with answers and time-outs, it puts the frames to send in
// `out`.
#include <algorithm>
#include <cmath>

#include "proto.h"

namespace {

enum Phase {
    STREAM = 0,  // data packets go as room allows
    SINGLE,      // the oldest packet alone until it is answered (a control packet, or unnumbered resends)
    DRAIN,       // unnumbered: late answers are let in and dropped until the line is quiet
};

// Bytes and losses seen fade over about this many frames, so the packet
// size follows a line that changes.
constexpr double FADE = 1.0 - 1.0 / 256;

void emit(ProtoSender& s, ProtoFlight& f, uint64_t now) {
    f.sent_at = now;
    f.tx = ++s.tx;
    if (!f.first_tx) f.first_tx = f.tx;
    s.out.insert(s.out.end(), f.frame.begin(), f.frame.end());
    if (!f.control) {
        s.seen_bytes = s.seen_bytes * FADE + static_cast<double>(f.frame.size());
        s.seen_lost *= FADE;
    }
}

// A data packet went again: it was lost or damaged on its way.
void count_loss(ProtoSender& s, ProtoFlight& f) {
    ++f.tries;
    ++s.errors;
    ++s.resent_packets;
    s.seen_lost += 1;
}

// The data per packet that moves the most over a line that loses a packet
// of n bytes with p = n * rate: n / (n + H) * (1 - p) is largest at
// n = (sqrt(H^2 + 4H/rate) - H) / 2, H being what a packet costs besides
// its data (its frame, its answer, the calls), in bytes.
int sized_by_losses(const ProtoSender& s) {
    const double cost = 256;
    const int most = s.packet_size < 1 ? 1 : s.packet_size;
    if (s.seen_lost <= 0.01 || s.seen_bytes <= 0) return most;
    const double rate = s.seen_lost / s.seen_bytes;
    const double n = (std::sqrt(cost * cost + 4 * cost / rate) - cost) / 2;
    if (n >= most) return most;
    return n < 64 ? std::min(64, most) : static_cast<int>(n);
}

// Selective: one packet goes again at a time-out, so one a little early
// costs little, and a lost resend in a full window is found only so. The
// wait follows the round trips and how much they vary, doubled for each
// time-out in a row.
double selective_wait(const ProtoSender& s) {
    double t = (s.rtt + 4 * s.rtt_var + 20) * static_cast<double>(1 << s.backoff);
    return t > s.overdue_cap_ms ? s.overdue_cap_ms : t;
}

// The oldest answer's time-out: a numbered window allows a few round trips
// as measured and a second (checked frames: a quarter), at most the cap;
// one packet alone waits the whole wait.
void set_due(ProtoSender& s, uint64_t now) {
    if (s.phase == STREAM && s.numbered && s.selective && !s.flight.empty()) {
        // Selective: the oldest packet not held; a lost one is mostly told
        // by the stand that follows it, so this covers only the last
        // packets of a burst.
        uint64_t oldest = 0;
        bool any = false;
        for (const ProtoFlight& f : s.flight)
            if (!f.held && (!any || f.sent_at < oldest)) {
                oldest = f.sent_at;
                any = true;
            }
        if (!any) oldest = s.flight.front().sent_at;
        s.due = oldest + static_cast<uint64_t>(selective_wait(s));
    } else if (s.phase == STREAM && s.numbered && !s.flight.empty()) {
        // Checked frames: a lost frame end at the tail of a burst is found
        // only by this time-out, so it is kept short on a fast line.
        double t = 4 * s.rtt + (s.checked ? 250 : 1000);
        if (t > s.overdue_cap_ms) t = s.overdue_cap_ms;
        s.due = s.flight.front().sent_at + static_cast<uint64_t>(t);
    } else if (s.phase == SINGLE && s.checked && s.numbered && !s.flight.empty() && s.flight.front().control) {
        // A control packet between own programs: a few round trips, so
        // that a lost header or check costs no more than a lost data
        // packet.
        s.due = s.flight.front().sent_at + static_cast<uint64_t>(selective_wait(s));
    } else {
        s.due = now + static_cast<uint64_t>(s.wait_ms);
    }
}

// Data on its way, and whether the window has room for no more.
size_t bytes_in_flight(const ProtoSender& s) {
    size_t n = 0;
    for (const ProtoFlight& f : s.flight) n += f.data.size();
    return n;
}
bool window_full(const ProtoSender& s) {
    if (s.flight.size() >= static_cast<size_t>(s.window)) return true;
    // Counted only when enough packets are out to reach the bound.
    return s.placed && s.flight.size() * PROTO_BIG_DATA >= PROTO_WIDE_BYTES && bytes_in_flight(s) >= PROTO_WIDE_BYTES;
}

void frame_checked_data(ProtoSender& s, ProtoFlight& f) {
    uint8_t place[8];
    for (int i = 0; i < 8; ++i) place[i] = static_cast<uint8_t>(f.offset >> (8 * i));
    f.frame.clear();
    proto_frame_checked_parts(f.frame, PKT_DATA, f.seq, place, sizeof place, f.data.data(), f.data.size());
    f.bytes = f.data.size();
    (void)s;
}

size_t room_now(const ProtoSender& s) {
    if (s.selective && s.checked) return static_cast<size_t>(sized_by_losses(s));
    return static_cast<size_t>(s.size_now > 0 ? s.size_now : s.packet_size < 1 ? 1 : s.packet_size);
}

uint8_t next_seq(ProtoSender& s) {
    if (s.seq_counter >= 128) s.seq_counter = 1;
    return s.seq_counter++;
}

// Packets from the backlog as the window allows.
void pump(ProtoSender& s, uint64_t now) {
    while (s.backlog_at < s.backlog.size() && s.flight.size() < static_cast<size_t>(s.window) &&
           (s.run_started || s.flight.empty())) {
        const size_t n = std::min(room_now(s), s.backlog.size() - s.backlog_at);
        s.flight.emplace_back();
        ProtoFlight& f = s.flight.back();
        f.seq = next_seq(s);
        f.offset = s.backlog_offset;
        f.data.assign(s.backlog.begin() + static_cast<long>(s.backlog_at),
                      s.backlog.begin() + static_cast<long>(s.backlog_at + n));
        f.resent = true;
        frame_checked_data(s, f);
        s.backlog_at += n;
        s.backlog_offset += n;
        emit(s, f, now);
    }
    if (s.backlog_at >= s.backlog.size()) {
        s.backlog.clear();
        s.backlog_at = 0;
    }
}

void resend_all(ProtoSender& s, uint64_t now) {
    for (ProtoFlight& f : s.flight) {
        f.resent = true;
        emit(s, f, now);
    }
}

// The packets not yet acknowledged framed anew from byte `from` on (what
// lies before it the receiver has), at the size room_now gives, numbered
// from `first`.
void reframe(ProtoSender& s, uint64_t now, uint8_t first, uint64_t from) {
    std::vector<uint8_t> all;
    bool started = false;
    for (const ProtoFlight& f : s.flight) {
        const uint64_t end = f.offset + f.data.size();
        const size_t skip = from <= f.offset ? 0 : from >= end ? f.data.size() : static_cast<size_t>(from - f.offset);
        s.acked_bytes += skip;
        if (skip == f.data.size() && !f.data.empty()) continue;
        if (!started) s.backlog_offset = f.offset + skip;
        started = true;
        all.insert(all.end(), f.data.begin() + static_cast<long>(skip), f.data.end());
    }
    all.insert(all.end(), s.backlog.begin() + static_cast<long>(s.backlog_at), s.backlog.end());
    s.seq_counter = first;
    s.flight.clear();
    s.backlog = std::move(all);
    s.backlog_at = 0;
    pump(s, now);
}

// After a loss without the receiver's stand: checked packets go again
// smaller (half after a damaged packet, a quarter after silence), numbered
// from the oldest unanswered one on; others go again as they were.
void resend_after_loss(ProtoSender& s, uint64_t now, int divide) {
    if (!s.checked || s.flight.empty() || s.flight.front().control) return resend_all(s, now);
    s.clean = 0;
    count_loss(s, s.flight.front());
    if (!s.selective) {
        const int floor = 64;
        const int size = static_cast<int>(room_now(s));
        s.size_now = size / divide < floor ? (size < floor ? size : floor) : size / divide;
    }
    const ProtoFlight& f = s.flight.front();
    reframe(s, now, f.seq, f.offset);
}

// A packet that keeps being lost and is much larger than the line now
// carries is framed again smaller, with all after it; with a receiver that
// holds by place, it alone, in pieces under new numbers (what the receiver
// holds stays valid).
bool split_if_stuck(ProtoSender& s, uint64_t now, const ProtoFlight& f) {
    if (f.tries < 3 || f.data.size() <= 2 * room_now(s)) return false;
    if (s.placed) {
        size_t at = 0;
        while (at < s.flight.size() && &s.flight[at] != &f) ++at;
        const ProtoFlight old = f;
        const size_t room = room_now(s);
        std::vector<ProtoFlight> pieces;
        for (size_t done = 0; done < old.data.size(); done += room) {
            pieces.emplace_back();
            ProtoFlight& n = pieces.back();
            n.seq = next_seq(s);
            n.offset = old.offset + done;
            n.data.assign(old.data.begin() + static_cast<long>(done),
                          old.data.begin() + static_cast<long>(std::min(old.data.size(), done + room)));
            n.resent = true;
            frame_checked_data(s, n);
        }
        s.flight.erase(s.flight.begin() + static_cast<long>(at));
        s.flight.insert(s.flight.begin() + static_cast<long>(at), pieces.begin(), pieces.end());
        for (size_t i = at; i < at + pieces.size(); ++i) emit(s, s.flight[i], now);
        return true;
    }
    const ProtoFlight& front = s.flight.front();
    reframe(s, now, front.seq, front.offset);
    return true;
}

void pop_front(ProtoSender& s);

// A round trip seen: a packet sent once and answered. Until one is seen,
// also one sent again (its last sending), so that a line that loses most
// packets is not waited on at the first guess.
void take_rtt(ProtoSender& s, const ProtoFlight& f, uint64_t now) {
    if (f.resent && s.rtt_seen) return;
    const double m = static_cast<double>(now - f.sent_at);
    if (!s.rtt_seen) {
        s.rtt = m;
        s.rtt_var = m / 2;
    } else {
        s.rtt_var = s.rtt_var * 0.75 + std::fabs(s.rtt - m) * 0.25;
        s.rtt = s.rtt * 0.875 + m * 0.125;
    }
    s.rtt_seen = !f.resent;
}

// The packets not held that went before the latest first sending of one
// the receiver has were lost (the line keeps the order of what it
// carries): each goes again as it was; in a full window twice, as no later
// packet could tell of its loss but the time-out. False when one was
// framed anew instead (split_if_stuck).
bool resend_lost(ProtoSender& s, uint64_t latest, uint64_t now, bool* resent) {
    const bool twice = window_full(s) && s.window > 1;
    for (size_t i = 0; i < s.flight.size(); ++i) {
        ProtoFlight& f = s.flight[i];
        if (f.held || f.tx >= latest) continue;
        count_loss(s, f);
        if (split_if_stuck(s, now, f)) return false;
        f.resent = *resent = true;
        emit(s, f, now);
        if (twice) emit(s, f, now);
    }
    return true;
}

// Asked again (a damaged frame came, or the receiver's wait ran out) and
// nothing tells which is lost: the packet not held that went longest ago
// goes again, if it has had time to arrive.
void resend_oldest(ProtoSender& s, uint64_t now) {
    ProtoFlight* oldest = nullptr;
    for (ProtoFlight& f : s.flight)
        if (!f.held && (!oldest || f.sent_at < oldest->sent_at)) oldest = &f;
    if (oldest && static_cast<double>(now - oldest->sent_at) >= s.rtt) {
        count_loss(s, *oldest);
        if (split_if_stuck(s, now, *oldest)) return;
        oldest->resent = true;
        emit(s, *oldest, now);
    }
}

// An answer with a wide stand: the receiver holds by place. The packets
// whose bytes it has in order are acknowledged, and the one the answer
// names is held.
void placed_answer(ProtoSender& s, const Packet& p, const ProtoStand& st, uint64_t now) {
    s.selective = true;
    uint64_t latest = 0;
    while (!s.flight.empty()) {
        const ProtoFlight& f = s.flight.front();
        const uint64_t end = f.offset + f.data.size();
        if (end > st.offset || (end == st.offset && f.data.empty() && st.named != f.offset)) break;
        if (!f.was_held) take_rtt(s, f, now);
        latest = std::max(latest, f.first_tx);
        s.backoff = 0;
        pop_front(s);
        s.run_started = true;
    }
    if (st.named != PROTO_NONE) {
        const auto it = std::lower_bound(s.flight.begin(), s.flight.end(), st.named,
                                         [](const ProtoFlight& f, uint64_t at) { return f.offset < at; });
        if (it != s.flight.end() && it->offset == st.named) {
            if (!it->was_held) take_rtt(s, *it, now);
            it->held = it->was_held = true;
            latest = std::max(latest, it->first_tx);
        }
    }
    bool resent = false;
    if (!resend_lost(s, latest, now, &resent)) return;
    if (p.type == PKT_RETRY && !resent) resend_oldest(s, now);
}

// An answer with the receiver's stand: what it has taken in order is
// acknowledged, and a packet not held that went before one it holds was
// lost on its way and goes again, alone and as it was.
void selective_answer(ProtoSender& s, const Packet& p, const ProtoStand& st, uint64_t now) {
    if (st.wide && s.placed) return placed_answer(s, p, st, now);
    s.selective = true;
    // The first sending of a packet the receiver has (which copy came is
    // not known): one sent last before it that it lacks was lost, as the
    // line keeps the order of what it carries.
    uint64_t latest = 0;
    size_t covered = 0;
    for (size_t i = 0; i < s.flight.size(); ++i)
        if (s.flight[i].seq == p.seq) covered = i + 1;
    for (size_t i = 0; i < covered; ++i) {
        const ProtoFlight& f = s.flight.front();
        if (f.offset + f.data.size() > st.offset) {
            // The receiver took a packet by this number that was framed
            // before the packets were framed anew: on from where it stands.
            count_loss(s, s.flight.front());
            reframe(s, now, proto_seq_next(p.seq), st.offset);
            return;
        }
        if (!f.was_held) take_rtt(s, f, now);
        latest = std::max(latest, f.first_tx);
        s.backoff = 0;
        pop_front(s);
        s.run_started = true;
    }
    for (ProtoFlight& f : s.flight) {
        const int d = proto_seq_distance(p.seq, f.seq);
        f.held = d >= 1 && d <= 64 && ((st.held >> (d - 1)) & 1) != 0;
        if (f.held) {
            if (!f.was_held) take_rtt(s, f, now);
            f.was_held = true;
            latest = std::max(latest, f.first_tx);
        }
    }
    bool resent = false;
    if (!resend_lost(s, latest, now, &resent)) return;
    if (p.type == PKT_RETRY && !resent) resend_oldest(s, now);
}

// Nothing came in time: the packets not held that are overdue go again
// (the answers tell of any lost after them), the wait doubled.
void selective_timeout(ProtoSender& s, uint64_t now) {
    const uint64_t wait = static_cast<uint64_t>(selective_wait(s));
    if (s.backoff < 3) ++s.backoff;
    bool counted = false;
    for (size_t i = 0; i < s.flight.size(); ++i) {
        ProtoFlight& f = s.flight[i];
        if (f.held || (counted && f.sent_at + wait > now)) continue;
        counted = true;
        count_loss(s, f);
        if (split_if_stuck(s, now, f)) return;
        f.resent = true;
        emit(s, f, now);
    }
}

void pop_front(ProtoSender& s) {
    s.acked_bytes += s.flight.front().bytes;
    s.flight.erase(s.flight.begin());
}

// The oldest packet goes alone and waits for its own answer.
void go_single(ProtoSender& s, uint64_t now) {
    s.phase = SINGLE;
    s.resends = 0;
    s.timed_out = false;
    if (!s.flight.empty()) {
        s.flight.front().resent = true;
        emit(s, s.flight.front(), now);
    }
}

void go_drain(ProtoSender& s, uint64_t now) {
    s.phase = DRAIN;
    s.due = now + static_cast<uint64_t>(s.wait_ms);
}

int stop(ProtoSender& s, int result) {
    s.flight.clear();
    s.phase = STREAM;
    return result;
}

bool is_answer(const Packet& p) { return p.type == PKT_ACK || p.type == PKT_RETRY || p.type == PKT_REFUSE; }

// Between own programs a control packet goes with a number of its own
// (128..255), which the receiver's answer carries; an older receiver
// answers with 0. An answer with another number is late: a data packet's
// sent again, or one to an earlier control packet's copy.
bool answers_this(const ProtoSender& s, const Packet& p) {
    const ProtoFlight& f = s.flight.front();
    if (!(s.numbered || s.checked) || !f.control || p.damaged) return true;
    if (p.type != PKT_ACK && p.type != PKT_RETRY && p.type != PKT_REFUSE) return true;
    if (p.seq == 0) return p.type != PKT_RETRY || f.seq < 128 || !s.numbered || !s.checked;
    return p.seq == f.seq && f.seq >= 128;
}

int single_answer(ProtoSender& s, const Packet& p, uint64_t now) {
    const ProtoFlight& front = s.flight.front();
    if (s.checked && s.numbered && front.control) {
        // Between own programs the receiver is there while it speaks; a
        // control packet is given up only after its silence (the timer).
        s.quiet_since = now;
        if (p.damaged) return PS_GOING;
        if (p.type == PKT_RETRY) {
            // Asked again (the receiver's wait ran out): the packet goes
            // again once it has had time to arrive.
            if (static_cast<double>(now - front.sent_at) >= s.rtt) {
                ++s.errors;
                emit(s, s.flight.front(), now);
                set_due(s, now);
            }
            return PS_GOING;
        }
    }
    if (!answers_this(s, p)) return PS_GOING;
    if (p.type == PKT_ACK && s.checked && s.numbered && front.control && front.tries == 0 && !s.rtt_seen)
        take_rtt(s, front, now);
    if (p.type == PKT_ACK) {
        const bool control = s.flight.front().control;
        pop_front(s);
        if (control) s.backoff = 0;
        // Between own programs late answers are told by their numbers:
        // nothing to let in and drop.
        if (s.timed_out && s.drain_late && (control || !s.numbered) && !(s.checked && s.numbered)) {
            go_drain(s, now);
            return PS_GOING;
        }
        if (s.flight.empty() || s.numbered) {
            s.phase = STREAM;
            if (!s.flight.empty()) resend_all(s, now);
        } else {
            go_single(s, now);
        }
        set_due(s, now);
        return PS_GOING;
    }
    if (p.type == PKT_RETRY) {
        ++s.errors;
        if (++s.resends > PROTO_MAX_RESENDS) return stop(s, PS_FAILED);
        emit(s, s.flight.front(), now);
        set_due(s, now);
        return PS_GOING;
    }
    return stop(s, PS_OTHER);
}

}  // namespace

void proto_send_begin(ProtoSender& s, uint64_t now, uint64_t offset) {
    s.flight.clear();
    s.backlog.clear();
    s.backlog_at = 0;
    s.offset = offset;
    s.phase = STREAM;
    s.resends = 0;
    s.timed_out = false;
    s.quiet_since = now;
    s.file_first = true;
    if (s.checked && s.size_now == 0) s.size_now = std::min(s.packet_size, 2048);
    s.due = now + static_cast<uint64_t>(s.wait_ms);
    if (s.window < 1) s.window = 1;
}

bool proto_send_room(const ProtoSender& s) {
    if (s.backlog_at < s.backlog.size()) return false;
    if (s.phase != STREAM || window_full(s)) return false;
    if (s.flight.empty()) return true;
    if (s.flight.front().control || s.flight.front().alone) return false;
    // A packet the receiver would take whatever came before it goes alone:
    // numbered, the run's first (any number is taken then); unnumbered,
    // number 1 after the wrap (a later number looks like a repeat).
    if (s.numbered) return s.run_started;
    return s.seq_counter < 128;
}

size_t proto_send_data(ProtoSender& s, const uint8_t* d, size_t n, uint64_t now) {
    const bool alone = !s.numbered && (s.file_first || s.seq_counter >= 128);
    if (s.seq_counter >= 128) s.seq_counter = 1;
    s.file_first = false;
    s.flight.emplace_back();
    ProtoFlight& f = s.flight.back();
    f.seq = s.seq_counter++;
    f.alone = alone;
    size_t took;
    if (s.checked) {
        const size_t room = std::min(room_now(s), static_cast<size_t>(PROTO_BIG_DATA - 8));
        took = n < room ? n : room;
        f.data.assign(d, d + took);
        f.offset = s.offset;
        s.offset += took;
        frame_checked_data(s, f);
    } else {
        f.frame.resize(PROTO_MAX_FRAME);
        size_t size = 0;
        took = proto_frame_data(f.seq, d, n, s.packet_size, f.frame.data(), &size);
        f.frame.resize(size);
    }
    f.bytes = took;
    emit(s, f, now);
    if (s.flight.size() == 1) set_due(s, now);
    return took;
}

void proto_send_control(ProtoSender& s, uint8_t type, const uint8_t* d, size_t n, uint64_t now) {
    s.flight.clear();
    s.flight.emplace_back();
    ProtoFlight& f = s.flight.back();
    f.control = true;
    f.alone = true;
    if (s.checked && s.numbered) {
        s.control_seq = static_cast<uint8_t>(s.control_seq < 128 || s.control_seq == 255 ? 128 : s.control_seq + 1);
        f.seq = s.control_seq;
    }
    proto_frame_append(f.frame, s.checked, type, f.seq, d, n);
    s.phase = SINGLE;
    s.resends = 0;
    s.timed_out = false;
    s.backoff = 0;
    s.quiet_since = now;
    emit(s, f, now);
    set_due(s, now);
}

namespace {
// A resend on the sender's own time-out: only while the receiver's silence
// has not used up the rounds allowed.
bool may_resend_silent(ProtoSender& s) {
    if (s.silent_resends >= 0 && s.silent_rounds >= s.silent_resends) return false;
    ++s.silent_rounds;
    return true;
}
}  // namespace

int proto_send_answer(ProtoSender& s, const Packet& p, uint64_t now) {
    s.silent_rounds = 0;  // the receiver is there
    if (s.phase == DRAIN) {
        if (!is_answer(p) && !p.damaged) return stop(s, PS_OTHER);
        s.due = now + static_cast<uint64_t>(s.wait_ms);
        return PS_GOING;
    }
    if (s.flight.empty()) return is_answer(p) || p.damaged ? PS_GOING : PS_OTHER;
    if (s.phase == SINGLE) return single_answer(s, p, now);
    if (s.numbered) {
        if (p.damaged) {
            // Says nothing but that the receiver is there; the time-out
            // covers it.
            s.quiet_since = now;
            return PS_GOING;
        }
        // A control packet's answer, late (its copy's): no data answer
        // carries a number of 128 or more, nor acknowledges number 0.
        if (s.checked && (p.seq >= 128 || (p.type == PKT_ACK && p.seq == 0))) {
            s.quiet_since = now;
            return PS_GOING;
        }
        if (p.type != PKT_ACK && p.type != PKT_RETRY) return stop(s, PS_OTHER);
        s.quiet_since = now;
        ProtoStand st;
        if (s.checked && p.checked && proto_stand_get(p.data, p.len, &st) && (p.type == PKT_ACK || s.run_started)) {
            selective_answer(s, p, st, now);
            pump(s, now);
            set_due(s, now);
            return PS_GOING;
        }
        size_t covered = 0;
        for (size_t i = 0; i < s.flight.size(); ++i)
            if (s.flight[i].seq == p.seq) covered = i + 1;
        for (size_t i = 0; i < covered; ++i) {
            const ProtoFlight& f = s.flight.front();
            if (!f.resent) s.rtt = s.rtt * 0.875 + static_cast<double>(now - f.sent_at) * 0.125;
            pop_front(s);
            s.run_started = true;
            if (s.checked && s.size_now > 0 && s.size_now < s.packet_size && ++s.clean >= 16) {
                s.size_now = std::min(s.size_now * 2, s.packet_size);
                s.clean = 0;
            }
        }
        if (p.type == PKT_RETRY) {
            ++s.errors;
            // Asked for all after the last it has taken.
            if (!s.flight.empty()) {
                const uint8_t front = s.flight.front().seq;
                if (p.seq == (front == 1 ? 127 : front - 1) || (p.checked && p.seq == 0 && !s.run_started))
                    resend_after_loss(s, now, 2);
            }
        }
        pump(s, now);
        set_due(s, now);
        return PS_GOING;
    }
    // Unnumbered answers pair with packets in order.
    if (p.type == PKT_ACK && !p.damaged) {
        pop_front(s);
        set_due(s, now);
        return PS_GOING;
    }
    if (p.type != PKT_RETRY && p.type != PKT_REFUSE && !p.damaged) return stop(s, PS_OTHER);
    ++s.errors;
    if (s.flight.size() == 1) {
        if (p.type == PKT_REFUSE) return stop(s, PS_OTHER);
        go_single(s, now);
        s.resends = 1;
        set_due(s, now);
        return PS_GOING;
    }
    go_drain(s, now);
    return PS_GOING;
}

int proto_send_timeout(ProtoSender& s, uint64_t now) {
    ++s.timeouts;
    if (s.phase == DRAIN) {
        if (s.flight.empty()) s.phase = STREAM;
        else go_single(s, now);
        set_due(s, now);
        return PS_GOING;
    }
    if (s.flight.empty()) {
        set_due(s, now);
        return PS_GOING;
    }
    ++s.errors;
    if (s.phase == SINGLE && s.checked && s.numbered && s.flight.front().control) {
        // Silent through as many waits as a classic packet gets; until
        // then the packet goes again at each time-out, the wait doubled.
        s.timed_out = true;
        if (now - s.quiet_since >= static_cast<uint64_t>(s.wait_ms) * (PROTO_MAX_RESENDS + 1))
            return stop(s, PS_GONE);
        if (s.backoff < 6) ++s.backoff;
        ++s.flight.front().tries;
        if (may_resend_silent(s)) emit(s, s.flight.front(), now);
        else s.due = now + static_cast<uint64_t>(s.wait_ms);
        if (s.due <= now) set_due(s, now);
        return PS_GOING;
    }
    if (s.phase == SINGLE) {
        s.timed_out = true;
        if (++s.resends > PROTO_MAX_RESENDS) return stop(s, PS_GONE);
        if (may_resend_silent(s)) emit(s, s.flight.front(), now);
        set_due(s, now);
        return PS_GOING;
    }
    if (s.numbered) {
        // Silent through as many waits as one packet alone would get.
        if (now - s.quiet_since >= static_cast<uint64_t>(s.wait_ms) * (PROTO_MAX_RESENDS + 1))
            return stop(s, PS_GONE);
        if (!may_resend_silent(s)) {
            // Nothing more goes until the receiver speaks; its silence is
            // waited out to the end above.
            s.due = now + static_cast<uint64_t>(s.wait_ms);
            return PS_GOING;
        }
        if (s.selective && s.checked) selective_timeout(s, now);
        else resend_after_loss(s, now, 4);
        set_due(s, now);
        return PS_GOING;
    }
    if (s.flight.size() == 1) {
        go_single(s, now);
        s.resends = 1;
        s.timed_out = true;
        set_due(s, now);
        return PS_GOING;
    }
    go_drain(s, now);
    return PS_GOING;
}
