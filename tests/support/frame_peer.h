// The far end of a transfer for tests: reads and writes link frames on a
// descriptor (a socket to a line, or velhost's standard input and output).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/link.h"

struct PeerPacket {
    int type = -1;        // -1: nothing came in time; PKT_RETRY: malformed
    uint8_t seq = 0;
    bool checked = false, safe = false;  // came as a checked frame; in its shell-safe form
    std::vector<uint8_t> data;
    std::string text() const { return std::string(data.begin(), data.end()); }
};

struct FramePeer {
    int fd = -1;
    std::string raw;      // every byte read, for tests that look at the wire
    // Reads one frame within timeout_ms. A reply to a local command (type 1
    // or 2 with one byte) is read with its data byte unescaped.
    PeerPacket receive(int timeout_ms = 5000);
    void send(uint8_t type, uint8_t seq = 0, const std::vector<uint8_t>& data = {});
    void send_text(uint8_t type, const std::string& text);
    void send_raw(const std::vector<uint8_t>& bytes);
    void send_raw(const std::string& bytes);
    // Checked frames (the host tool of this system with -x): built by the
    // engine's framing in the form `safe` names, read in either form.
    void send_checked(uint8_t type, uint8_t seq = 0, const std::vector<uint8_t>& data = {}, bool safe = true);
    PeerPacket receive_checked(int timeout_ms = 5000);
    // The local-command request: ESC [ v, the text, NUL, or an xterm line's
    // APC form (its wait in request_wait_s; -1 for the classic form). False
    // on a time-out.
    bool read_request(std::string* command, int timeout_ms = 5000);
    int request_wait_s = -1;
    // One byte, or -1 after the time-out.
    int get(int timeout_ms);

    std::vector<uint8_t> pending;
    ProtoDecoder decoder;
};

// The header data of a PKT_FILE.
std::vector<uint8_t> peer_header(bool text, bool writable, const std::string& name, long size);
