// The receiver's side of the window: which data packets are taken, and
// each answer, gathered in `out`.
#include "proto.h"

namespace {

bool selective(const ProtoReceiver& r) { return r.window && r.checked; }

// Where we stand, after the answer's number: the bytes taken in order and
// the packets held after it.
std::string stand_text(const ProtoReceiver& r) {
    ProtoStand st;
    st.offset = r.offset;
    if (r.last_seq != 0xFF && !r.held.empty()) {
        uint8_t s = r.last_seq;
        for (int i = 0; i < 64; ++i) {
            s = proto_seq_next(s);
            if (r.held[s].valid) st.held |= uint64_t{1} << i;
        }
    }
    std::string t(PROTO_STAND_LEN, '\0');
    proto_stand_put(reinterpret_cast<uint8_t*>(&t[0]), st);
    return t;
}

// An answer to a data packet (or a damaged frame) of a window.
void answer_window(ProtoReceiver& r, uint8_t type, uint8_t seq) {
    proto_recv_answer(r, type, seq, selective(r) ? stand_text(r) : std::string());
}

void drop_held(ProtoReceiver& r) {
    for (ProtoHeld& h : r.held) h.valid = false;
}

// A packet after a gap: kept by its number (a newer copy replaces an older).
void hold(ProtoReceiver& r, uint8_t seq, uint64_t at, const uint8_t* d, size_t n) {
    if (r.held.empty()) r.held.resize(128);
    ProtoHeld& h = r.held[seq];
    h.valid = true;
    h.offset = at;
    h.data.assign(d, d + n);
}

// After the packet in order: the held ones that follow it, while each
// begins where the file stands. One that does not was numbered before the
// sender framed its packets anew: all held go.
void take_held(ProtoReceiver& r) {
    if (r.held.empty()) return;
    r.held[r.last_seq].valid = false;
    bool joined = false;
    for (;;) {
        ProtoHeld& h = r.held[proto_seq_next(r.last_seq)];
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
    drop_held(r);
}

int proto_recv_data(ProtoReceiver& r, const Packet& p) {
    const bool first = r.last_seq == 0xFF;
    r.take = p.data;
    r.take_len = p.len;
    r.restarted = false;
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
