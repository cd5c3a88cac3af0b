/*
 * Plays the far end of a transfer over one descriptor, reading frames, requests and checked
 * packets and writing their counterparts. All reading goes through get, which takes a chunk from
 * the descriptor and keeps the rest in pending, so the readers can follow one another without
 * losing bytes. Each reader fixes a deadline at its start and hands get only the time left. A
 * time-out, a read error and the end of the stream all look alike to the callers: -1 from get.
 */
#include "frame_peer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
}

// The descriptor is read only once pending is empty, which keeps the bytes in order. raw grows by
// the whole chunk at once, so it can be ahead of the bytes handed out.
int FramePeer::get(int timeout_ms) {
    if (!pending.empty()) {
        int b = pending.front();
        pending.erase(pending.begin());
        return b;
    }
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        uint8_t buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        raw.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        // The first byte is returned directly; a one-byte read leaves pending empty.
        pending.assign(buf + 1, buf + n);
        return buf[0];
    }
}

PeerPacket FramePeer::receive(int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Clamped at 0 because poll takes a negative time-out as no limit; with 0, bytes already
    // waiting are still read.
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        return ms < 0 ? 0 : static_cast<int>(ms);
    };
    PeerPacket p;
    int b;
    // Whatever comes before a frame start is skipped.
    do {
        if ((b = get(left())) < 0) return p;
    } while (b != FRAME_START);
    uint8_t h[4];
    // Reads on to the frame's end so that the next receive begins behind it. If time runs out
    // first, the type is -1 instead of PKT_RETRY.
    auto malformed = [&](int bad) {
        while (bad != FRAME_END && bad >= 0) bad = get(left());
        p.type = bad < 0 ? -1 : PKT_RETRY;
        p.data.clear();
        return p;
    };
    for (uint8_t& x : h) {
        if ((b = get(left())) < 0) return p;
        // The header is never unescaped, so a framing byte within it means a broken frame.
        if (b >= FRAME_ESCAPE && b <= FRAME_START) return malformed(b);
        x = static_cast<uint8_t>(b);
    }
    // Judged from the header alone, before the check is compared. The data byte of such a reply is
    // taken as it stands, even if its value is that of a framing byte.
    const bool reply = (h[0] == PKT_END || h[0] == PKT_NOSTART) && h[2] == 0 && h[3] == 1;
    // h[3] counts the data bytes after unescaping: an escape and its complement are one byte. A
    // time-out here returns type -1 with the bytes so far left in data.
    for (int i = 0; i < h[3]; ++i) {
        if ((b = get(left())) < 0) return p;
        if (!reply && b == FRAME_ESCAPE) {
            if ((b = get(left())) < 0) return p;
            // The escaped byte travels as its complement: 0Fh after the escape gives F0h.
            b = static_cast<uint8_t>(~b);
        } else if (!reply && (b == FRAME_END || b == FRAME_START)) {
            return malformed(b);
        }
        p.data.push_back(static_cast<uint8_t>(b));
    }
    if ((b = get(left())) < 0) return p;
    if (b != FRAME_END) return malformed(b);
    p.seq = h[2];
    // A failed check reports PKT_RETRY but keeps the sequence number and data that were read.
    p.type = link_check(h[0], h[2], h[3], p.data.data(), p.data.size()) == h[1] ? int{h[0]} : static_cast<int>(PKT_RETRY);
    return p;
}

void FramePeer::send_raw(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A failed write ends the sending without telling the caller.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void FramePeer::send_raw(const std::string& bytes) { send_raw(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

void FramePeer::send(uint8_t type, uint8_t seq, const std::vector<uint8_t>& data) {
    send_raw(link_frame(type, seq, data.data(), data.size()));
}

void FramePeer::send_checked(uint8_t type, uint8_t seq, const std::vector<uint8_t>& data, bool safe) {
    // The framing reads its form from this global, so the old value is put back for other users of
    // the engine.
    const bool was = proto_safe_frames;
    proto_safe_frames = safe;
    std::vector<uint8_t> f;
    proto_frame_checked(f, type, seq, data.data(), data.size());
    proto_safe_frames = was;
    send_raw(f);
}

PeerPacket FramePeer::receive_checked(int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    PeerPacket p;
    for (;;) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        const int b = get(ms < 0 ? 0 : static_cast<int>(ms));
        if (b < 0) return p;
        // The decoder is a member, so a frame cut by a time-out goes on in the next call.
        const int r = proto_decode(decoder, static_cast<uint8_t>(b));
        if (r == DEC_DAMAGED) {
            p.type = PKT_RETRY;
            return p;
        }
        if (r == DEC_PACKET) {
            p.type = decoder.pkt.type;
            p.seq = decoder.pkt.seq;
            p.checked = decoder.pkt.checked;
            p.safe = decoder.pkt.checked && decoder.safe;
            p.data.assign(decoder.pkt.data, decoder.pkt.data + decoder.pkt.len);
            return p;
        }
    }
}

void FramePeer::send_text(uint8_t type, const std::string& text) {
    send(type, 0, std::vector<uint8_t>(text.begin(), text.end()));
}

bool FramePeer::read_request(std::string* command, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        return ms < 0 ? 0 : static_cast<int>(ms);
    };
    // 0 looks for ESC, 1 follows ESC, 2 follows ESC [ and 3 follows ESC _. An ESC in state 1 or 2
    // counts as a new beginning.
    int state = 0;
    for (;;) {
        int b = get(left());
        if (b < 0) return false;
        if (state == 0) state = b == 0x1B ? 1 : 0;
        else if (state == 1) state = b == '[' ? 2 : b == '_' ? 3 : (b == 0x1B ? 1 : 0);
        else if (state == 2) {
            if (b == 'v') break;
            state = b == 0x1B ? 1 : 0;
        } else {
            // An xterm line's form: ESC _ velor;command;WAIT;TEXT ESC \.
            std::string apc;
            for (int prev = -1;;) {
                b = get(left());
                if (b < 0) return false;
                if (prev == 0x1B && b == '\\') break;
                if (prev == 0x1B) apc.push_back(static_cast<char>(prev));
                if (b != 0x1B) apc.push_back(static_cast<char>(b));
                prev = b;
            }
            const std::string head = "velor;command;";
            const size_t semi = apc.find(';', head.size());
            if (apc.rfind(head, 0) != 0 || semi == std::string::npos) {
                state = 0;
                continue;
            }
            request_wait_s = atoi(apc.substr(head.size(), semi - head.size()).c_str());
            *command = apc.substr(semi + 1);
            return true;
        }
    }
    // The classic form carries no wait. Its text runs up to the NUL; after a time-out the command
    // holds the part that came.
    request_wait_s = -1;
    command->clear();
    for (;;) {
        int b = get(left());
        if (b < 0) return false;
        if (b == 0) return true;
        command->push_back(static_cast<char>(b));
    }
}

// For a writable text file "a.txt" of 12 bytes: 01h 01h, "a.txt", 00h, "12", 00h.
std::vector<uint8_t> peer_header(bool text, bool writable, const std::string& name, long size) {
    std::string h;
    h += static_cast<char>(text ? 1 : 0);
    h += static_cast<char>(writable ? 1 : 0);
    h += name;
    h += '\0';
    h += std::to_string(size);
    h += '\0';
    return std::vector<uint8_t>(h.begin(), h.end());
}
