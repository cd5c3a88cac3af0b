// The sender: control packets alone, data packets in a window, resends,
// time-outs; fed with answers and time-outs, it puts the frames to send in
// `out`.
#include <algorithm>

#include "proto.h"

namespace {

enum Phase {
    STREAM = 0,  // data packets go as room allows
    SINGLE,      // the oldest packet alone until it is answered (a control packet, or unnumbered resends)
    DRAIN,       // unnumbered: late answers are let in and dropped until the line is quiet
};

void emit(ProtoSender& s, ProtoFlight& f, uint64_t now) {
    f.sent_at = now;
    s.out.insert(s.out.end(), f.frame.begin(), f.frame.end());
}

// The oldest answer's time-out: a numbered window allows a few round trips
// as measured and a second (checked frames: a quarter), at most the cap;
// one packet alone waits the whole wait.
void set_due(ProtoSender& s, uint64_t now) {
    if (s.phase == STREAM && s.numbered && !s.flight.empty()) {
        // Checked frames: a lost frame end at the tail of a burst is found
        // only by this time-out, so it is kept short on a fast line.
        double t = 4 * s.rtt + (s.checked ? 250 : 1000);
        if (t > s.overdue_cap_ms) t = s.overdue_cap_ms;
        s.due = s.flight.front().sent_at + static_cast<uint64_t>(t);
    } else {
        s.due = now + static_cast<uint64_t>(s.wait_ms);
    }
}

void frame_checked_data(ProtoSender& s, ProtoFlight& f) {
    std::vector<uint8_t> payload(8 + f.data.size());
    for (int i = 0; i < 8; ++i) payload[static_cast<size_t>(i)] = static_cast<uint8_t>(f.offset >> (8 * i));
    std::copy(f.data.begin(), f.data.end(), payload.begin() + 8);
    f.frame.clear();
    proto_frame_checked(f.frame, PKT_DATA, f.seq, payload.data(), payload.size());
    f.bytes = f.data.size();
    (void)s;
}

size_t room_now(const ProtoSender& s) {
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

// After a loss: checked packets go again smaller (half after a damaged
// packet, a quarter after silence), numbered from
// the oldest unanswered one on; others go again as they were.
void resend_after_loss(ProtoSender& s, uint64_t now, int divide) {
    if (!s.checked || s.flight.empty() || s.flight.front().control) return resend_all(s, now);
    s.clean = 0;
    const int floor = 64;
    const int size = static_cast<int>(room_now(s));
    s.size_now = size / divide < floor ? (size < floor ? size : floor) : size / divide;
    std::vector<uint8_t> all;
    for (const ProtoFlight& f : s.flight) all.insert(all.end(), f.data.begin(), f.data.end());
    all.insert(all.end(), s.backlog.begin() + static_cast<long>(s.backlog_at), s.backlog.end());
    s.backlog_offset = s.flight.front().offset;
    s.seq_counter = s.flight.front().seq;
    s.flight.clear();
    s.backlog = std::move(all);
    s.backlog_at = 0;
    pump(s, now);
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

int single_answer(ProtoSender& s, const Packet& p, uint64_t now) {
    if (p.type == PKT_ACK) {
        const bool control = s.flight.front().control;
        pop_front(s);
        if (s.timed_out && (s.drain_late && (control || !s.numbered))) {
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
    if (s.phase != STREAM || s.flight.size() >= static_cast<size_t>(s.window)) return false;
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
    proto_frame_append(f.frame, s.checked, type, 0, d, n);
    s.phase = SINGLE;
    s.resends = 0;
    s.timed_out = false;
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
        if (p.type != PKT_ACK && p.type != PKT_RETRY) return stop(s, PS_OTHER);
        s.quiet_since = now;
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
        resend_after_loss(s, now, 4);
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
