// The receiver's side of the window: which data packets are taken, and
// each answer, gathered in `out`.
#include "proto.h"

namespace {

// --- Held by number (a sender that reads the numbers held) -----------------

bool selective(const ProtoReceiver& r) { return r.window && r.checked; }

// Where we stand, after the answer's number: the bytes taken in order and
// the packets held after it.
std::string stand_text(const ProtoReceiver& r) {
    ProtoStand st;
    st.offset = r.offset;
    if (r.last_seq != 0xFF && !r.held_numbers.empty()) {
        uint8_t s = r.last_seq;
        for (int i = 0; i < 64; ++i) {
            s = proto_seq_next(s);
            if (r.held_numbers[s].valid) st.held |= uint64_t{1} << i;
        }
    }
    std::string t(PROTO_STAND_LEN, '\0');
    proto_stand_put(reinterpret_cast<uint8_t*>(&t[0]), st);
    return t;
}

// An answer to a data packet (or a damaged frame) of a window.
std::string placed_stand(const ProtoReceiver& r, uint64_t named);

void answer_window(ProtoReceiver& r, uint8_t type, uint8_t seq) {
    proto_recv_answer(r, type, seq,
                      !selective(r) ? std::string() : r.placed ? placed_stand(r, PROTO_NONE) : stand_text(r));
}

void drop_held(ProtoReceiver& r) {
    for (ProtoHeldNumber& h : r.held_numbers) h.valid = false;
}

// A packet after a gap: kept by its number (a newer copy replaces an older).
void hold(ProtoReceiver& r, uint8_t seq, uint64_t at, const uint8_t* d, size_t n) {
    if (r.held_numbers.empty()) r.held_numbers.resize(128);
    ProtoHeldNumber& h = r.held_numbers[seq];
    h.valid = true;
    h.offset = at;
    h.data.assign(d, d + n);
}

// After the packet in order: the held ones that follow it, while each
// begins where the file stands. One that does not was numbered before the
// sender framed its packets anew: all held go.
void take_held(ProtoReceiver& r) {
    if (r.held_numbers.empty()) return;
    r.held_numbers[r.last_seq].valid = false;
    bool joined = false;
    for (;;) {
        ProtoHeldNumber& h = r.held_numbers[proto_seq_next(r.last_seq)];
        if (!h.valid) break;
        if (h.offset != r.offset) {
            drop_held(r);
            break;
        }
        if (!joined) {
            r.joined.assign(r.take, r.take + r.take_len);
            joined = true;
        }
        r.joined.insert(r.joined.end(), h.data.begin(), h.data.end());
        r.offset += h.data.size();
        r.last_seq = proto_seq_next(r.last_seq);
        h.valid = false;
    }
    if (joined) {
        r.take = r.joined.data();
        r.take_len = r.joined.size();
    }
}

// --- Held by place (-P: the sender acknowledges by place) -------------------

// Where we stand, after the answer's number: the bytes taken in order, and
// the place of the packet answered (PROTO_NONE: none).
std::string placed_stand(const ProtoReceiver& r, uint64_t named) {
    ProtoStand st;
    st.offset = r.offset;
    st.wide = true;
    st.named = named;
    std::string t(PROTO_WIDE_STAND_LEN, '\0');
    proto_stand_put(reinterpret_cast<uint8_t*>(&t[0]), st);
    return t;
}

void placed_answer(ProtoReceiver& r, uint8_t type, uint64_t named) {
    proto_recv_answer(r, type, r.last_seq == 0xFF ? 0 : r.last_seq, placed_stand(r, named));
}

void drop_placed(ProtoReceiver& r) {
    r.held.clear();
    r.held_bytes = 0;
}

// A packet after a gap, kept by its place (a longer copy replaces a
// shorter). False when there is no room for it.
bool hold_placed(ProtoReceiver& r, uint64_t at, const uint8_t* d, size_t n) {
    std::vector<uint8_t>& h = r.held[at];
    if (h.size() >= n && n > 0) return true;
    if (r.held_bytes - h.size() + n > PROTO_HOLD_BYTES) {
        if (h.empty()) r.held.erase(at);
        return false;
    }
    r.held_bytes = r.held_bytes - h.size() + n;
    h.assign(d, d + n);
    return true;
}

// After the packet in order: the held ones from where the file now stands
// on, their bytes past it (packets framed anew may overlap).
void take_placed(ProtoReceiver& r) {
    bool joined = false;
    while (!r.held.empty() && r.held.begin()->first <= r.offset) {
        const auto it = r.held.begin();
        const uint64_t end = it->first + it->second.size();
        if (end > r.offset) {
            if (!joined) {
                r.joined.assign(r.take, r.take + r.take_len);
                joined = true;
            }
            r.joined.insert(r.joined.end(), it->second.begin() + static_cast<long>(r.offset - it->first),
                            it->second.end());
            r.offset = end;
        }
        r.held_bytes -= it->second.size();
        r.held.erase(it);
    }
    if (joined) {
        r.take = r.joined.data();
        r.take_len = r.joined.size();
    }
}

// A checked data packet from a sender that acknowledges by place: taken
// and held by place, so that packets framed anew or numbered round more
// than once in a wide window stay in order; only bytes past what was taken
// are taken. Every answer names the packet it answers.
int placed_data(ProtoReceiver& r, const Packet& p) {
    if (p.len < 8) {
        proto_recv_damaged(r, true);
        return PR_ANSWERED;
    }
    uint64_t at = 0;
    for (int i = 0; i < 8; ++i) at |= static_cast<uint64_t>(p.data[i]) << (8 * i);
    const uint64_t n = p.len - 8u;
    const uint8_t* bytes = p.data + 8;
    // A resume offered and not taken up: the sender sends from the file's
    // start, below what was offered (when it takes the offer nothing comes
    // below it).
    if (r.fresh && r.offset > 0 && at < r.offset) {
        r.offset = 0;
        r.restart_pending = true;
        drop_placed(r);
    }
    if (at <= r.offset && at + n >= r.offset && (at + n > r.offset || r.fresh)) {
        const uint64_t skip = r.offset - at;
        r.take = bytes + skip;
        r.take_len = static_cast<size_t>(n - skip);
        r.offset += r.take_len;
        r.fresh = false;
        r.last_seq = p.seq;
        r.restarted = r.restart_pending;
        r.restart_pending = false;
        take_placed(r);
        r.nak_sent = false;
        placed_answer(r, PKT_ACK, at);
        return PR_TAKE;
    }
    if (at > r.offset) {
        // Kept until the gap before it is filled; the first of a gap is
        // answered PKT_RETRY, the others PKT_ACK.
        const bool kept = hold_placed(r, at, bytes, static_cast<size_t>(n));
        placed_answer(r, r.nak_sent && r.last_seq != 0xFF ? PKT_ACK : PKT_RETRY, kept ? at : PROTO_NONE);
        r.nak_sent = true;
        return PR_ANSWERED;
    }
    // A repeat: the answer says where we are.
    placed_answer(r, PKT_ACK, at);
    return PR_ANSWERED;
}

}  // namespace

void proto_recv_answer(ProtoReceiver& r, uint8_t type, uint8_t seq, const std::string& text) {
    proto_frame_append(r.out, r.checked, type, seq, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void proto_recv_file(ProtoReceiver& r, uint64_t offset) {
    // Numbers run on over a windowed run; one at a time any number is
    // taken after a header.
    if (!r.window) r.last_seq = 0xFF;
    r.offset = offset;
    r.fresh = true;
    r.restart_pending = false;
    drop_held(r);
    drop_placed(r);
}

int proto_recv_data(ProtoReceiver& r, const Packet& p) {
    const bool first = r.last_seq == 0xFF;
    r.take = p.data;
    r.take_len = p.len;
    r.restarted = false;
    if (r.window && p.checked && r.placed) return placed_data(r, p);
    if (r.window && p.checked) {
        // Its place in the file first: packets sent again smaller may
        // overlap what was taken, and only the new bytes are taken.
        uint64_t at = 0;
        for (int i = 0; i < 8 && i < p.len; ++i) at |= static_cast<uint64_t>(p.data[i]) << (8 * i);
        const int ahead = first ? 1 : proto_seq_distance(r.last_seq, p.seq);
        // A resume offered and not taken up: the file's first packet comes
        // from its start.
        if (ahead == 1 && p.len >= 8 && r.fresh && at == 0 && r.offset > 0) {
            r.offset = 0;
            r.restarted = true;
            drop_held(r);
        }
        if (p.len < 8 || (ahead == 1 && at > r.offset)) {
            proto_recv_damaged(r, true);
            return PR_ANSWERED;
        }
        if (ahead == 1) {
            const uint64_t n = p.len - 8u, skip = r.offset - at < n ? r.offset - at : n;
            r.take = p.data + 8 + skip;
            r.take_len = static_cast<size_t>(n - skip);
            r.offset += r.take_len;
            r.fresh = false;
            r.last_seq = p.seq;
            take_held(r);
            r.nak_sent = false;
            answer_window(r, PKT_ACK, r.last_seq);
            return PR_TAKE;
        }
        if (ahead >= 2 && ahead <= r.window) {
            // Kept until the gap before it is filled; the first of a gap is
            // answered PKT_RETRY (a sender that knows no stand goes back to
            // the packet after the last taken), the others by where we
            // stand, which tells the sender what to send again.
            hold(r, p.seq, at, p.data + 8, p.len - 8u);
            answer_window(r, r.nak_sent ? PKT_ACK : PKT_RETRY, r.last_seq);
            r.nak_sent = true;
            return PR_ANSWERED;
        }
        // A repeat: the answer says where we are.
        answer_window(r, PKT_ACK, r.last_seq);
        return PR_ANSWERED;
    }
    if (r.window) {
        const int ahead = first ? 1 : proto_seq_distance(r.last_seq, p.seq);
        if (ahead == 1) {
            r.last_seq = p.seq;
            r.nak_sent = false;
            proto_recv_answer(r, PKT_ACK, p.seq);
            return PR_TAKE;
        }
        if (ahead >= 2 && ahead <= r.window) {
            // Packets before it were lost: the sender goes back to the one
            // after the last taken, asked once per gap.
            if (!r.nak_sent) proto_recv_answer(r, PKT_RETRY, r.last_seq);
            r.nak_sent = true;
        } else {
            // A repeat: the answer says where we are.
            proto_recv_answer(r, PKT_ACK, r.last_seq);
        }
        return PR_ANSWERED;
    }
    if (first || p.seq == r.last_seq + 1 || (r.last_seq == 127 && p.seq == 1)) {
        proto_recv_new(r);
        r.last_seq = p.seq;
        proto_recv_answer(r, PKT_ACK);
        return PR_TAKE;
    }
    if (p.seq > r.last_seq) return PR_MISSING;
    proto_recv_copy(r);
    return PR_ANSWERED;
}

namespace {
void ask_again(ProtoReceiver& r) {
    proto_recv_answer(r, PKT_RETRY);
    r.retry_asked = true;
}
}  // namespace

void proto_recv_silence(ProtoReceiver& r) {
    if (!r.window && r.prompt) ask_again(r);
    // A sender of this system's resends on its own time-out only once
    // while the receiver says nothing: asked for all after the last packet
    // taken (a packet alone goes again).
    if (r.window && r.checked) answer_window(r, PKT_RETRY, r.last_seq == 0xFF ? 0 : r.last_seq);
}

void proto_recv_new(ProtoReceiver& r) {
    r.copy_may_follow = r.retry_asked;
    r.retry_asked = false;
}

void proto_recv_copy(ProtoReceiver& r) {
    r.retry_asked = false;
    if (r.prompt && r.copy_may_follow) r.copy_may_follow = false;
    else proto_recv_answer(r, PKT_ACK);
}

void proto_recv_damaged(ProtoReceiver& r, bool file_open) {
    if (!r.window) {
        if (r.prompt) ask_again(r);
        return;
    }
    if (!file_open) return;
    if (r.nak_sent) {
        // Checked: later damaged frames of the gap are answered with where
        // we stand, so the sender knows we are there and keeps trying.
        if (r.checked && r.last_seq != 0xFF) answer_window(r, PKT_ACK, r.last_seq);
        return;
    }
    // Checked: also before the first packet was taken (number 0), so that
    // a sender of large packets knows at once to send smaller ones.
    if (r.last_seq == 0xFF && !r.checked) return;
    answer_window(r, PKT_RETRY, r.last_seq == 0xFF ? 0 : r.last_seq);
    r.nak_sent = true;
}
