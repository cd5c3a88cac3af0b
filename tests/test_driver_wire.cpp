// An independent client written from the message format alone: raw bytes
// on the socket and raw offsets in the record file, so a change of layout
// or framing on both sides at once cannot go unnoticed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Eight header bytes, four 16-bit words with the low byte first: ax, bx, cx and the count of data
// bytes that follow. request(3, 0, 3, "a\xffz") gives 3 0 0 0 3 0 3 0, then the three bytes. The
// count comes from the data, not from cx, so a read can ask for 100 bytes and send none.
Bytes request(uint16_t ax, uint16_t bx, uint16_t cx, const std::string& data = "") {
    Bytes b = {static_cast<uint8_t>(ax), static_cast<uint8_t>(ax >> 8), static_cast<uint8_t>(bx),
               static_cast<uint8_t>(bx >> 8), static_cast<uint8_t>(cx), static_cast<uint8_t>(cx >> 8),
               static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    for (char ch : data) b.push_back(static_cast<uint8_t>(ch));
    return b;
}

// Owns one stream connection for its scope; fd stays -1 when the connect fails, so a test checks
// it before sending.
struct Raw {
    int fd = -1;
    explicit Raw(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // Copies one byte less than the field holds, so the zeroed struct keeps its terminator.
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Raw() {
        if (fd >= 0) close(fd);
    }
    // ASSERT_EQ needs a function returning void, and on failure it leaves only send(), not the
    // test that called it.
    void send(const Bytes& b) const { ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Exactly n bytes, or fewer if none come within the time.
    Bytes take(size_t n, int timeout_ms = 5000) const {
        Bytes got;
        while (got.size() < n) {
            pollfd p{fd, POLLIN, 0};
            // The timeout starts anew for each chunk; it does not limit the whole call.
            if (poll(&p, 1, timeout_ms) != 1) break;
            uint8_t buf[8192];
            // Asks for no more than is still missing, so the bytes of a following message stay in
            // the socket for the next take().
            ssize_t r = read(fd, buf, n - got.size() < sizeof buf ? n - got.size() : sizeof buf);
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
};

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is cast before its shift, as a promoted int would run into the sign bit.
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A message has the same shape as a request: its kind (1 for a reply, 2 for a wake-up), ax, bx,
// and the count of data bytes.
const Bytes kOk = {1, 0, 0, 0, 0, 0, 0, 0};

TEST(DriverWire, RequestsAndMessagesByteForByte) {
    auto t = TestDriver::start(
        "name Wire\nline raw pty /bin/sh -c 'stty raw -echo; printf R; exec cat'\nline spare pty /bin/cat\n");
    ASSERT_TRUE(t);
    char name[16];
    // Two hex digits, so vector 0x6a gives "/int6a.sock".
    snprintf(name, sizeof name, "/int%02x.sock", t->vector);
    Raw c(t->run_dir + name);
    ASSERT_GE(c.fd, 0);

    c.send(request(0, 0, 0));
    EXPECT_EQ(c.take(8), kOk);                                           // DRV_INFO
    c.send(request(1, 5, 0));
    EXPECT_EQ(c.take(8), (Bytes{1, 0, 0xff, 0xff, 1, 0, 0, 0}));         // bad line: ax -1, bx 1
    c.send(request(1, 0, 0));
    EXPECT_EQ(c.take(8), kOk);                                           // DRV_CONNECT
    c.send(request(6, 0, 0));
    Bytes armed = c.take(16);                                            // DRV_WAKEUP: reply, then the wake-up
    ASSERT_EQ(armed.size(), 16u);
    EXPECT_EQ(Bytes(armed.begin(), armed.begin() + 8), kOk);
    EXPECT_EQ(Bytes(armed.begin() + 8, armed.end()), (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
    // DRV_READ on the socket: the reply's ax counts the bytes that follow.
    c.send(request(4, 0, 100));
    EXPECT_EQ(c.take(9), (Bytes{1, 0, 1, 0, 0, 0, 1, 0, 'R'}));
    // The read before took the single R and cat has been sent nothing, so the line is empty.
    c.send(request(4, 0, 100));
    EXPECT_EQ(c.take(8), (Bytes{1, 0, 0xff, 0xff, 7, 0, 0, 0}));         // nothing yet: bx 7
    c.send(request(3, 0, 3, "a\xffz"));
    EXPECT_EQ(c.take(8), (Bytes{1, 0, 3, 0, 0, 0, 0, 0}));               // DRV_WRITE: ax = bytes taken
    c.send(request(3, 0, 0));
    EXPECT_EQ(c.take(8), kOk);                                           // an empty write
    // Waiting for the wake-up makes sure the echo has begun to arrive; a read sent at once could
    // get the "nothing yet" reply.
    c.send(request(6, 0, 0));
    EXPECT_EQ(c.take(16).size(), 16u);                                   // the echo came back
    c.send(request(4, 0, 2));
    EXPECT_EQ(c.take(10), (Bytes{1, 0, 2, 0, 0, 0, 2, 0, 'a', 0xff}));   // at most cx bytes
    // Two of the three echoed bytes are taken, so one is left: 8 + 1 = 9 bytes.
    c.send(request(4, 0, 2));
    EXPECT_EQ(c.take(9), (Bytes{1, 0, 1, 0, 0, 0, 1, 0, 'z'}));
    // A write beyond 4096 bytes is refused whole, and the stream stays in step.
    c.send(request(3, 0, 5000, std::string(5000, 'x')));
    EXPECT_EQ(c.take(8), (Bytes{1, 0, 0xff, 0xff, 14, 0, 0, 0}));
    // Replies match from here on only if the 5000 refused bytes were consumed; left in the stream,
    // they would be taken for headers.
    c.send(request(99, 0, 0));
    EXPECT_EQ(c.take(8), (Bytes{1, 0, 0xff, 0xff, 14, 0, 0, 0}));
    c.send(request(5, 0, 1));
    EXPECT_EQ(c.take(8), kOk);                                           // DRV_COMMAND_MODE
    c.send(request(2, 0, 0));
    EXPECT_EQ(c.take(8), kOk);                                           // DRV_DISCONNECT
    c.send(request(2, 0, 0));
    EXPECT_EQ(c.take(8), (Bytes{1, 0, 0xff, 0xff, 3, 0, 0, 0}));         // not connected
    // Two requests in one send are answered in order.
    Bytes two = request(0, 0, 0);
    Bytes second = request(1, 9, 0);
    two.insert(two.end(), second.begin(), second.end());
    c.send(two);
    EXPECT_EQ(c.take(16), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xff, 0xff, 1, 0, 0, 0}));
}

// No client connects here, so the fields checked are those the driver wrote at its start.
TEST(DriverWire, RecordFileLayout) {
    auto t = TestDriver::start("name Layout\nflags setup dial\nline first pty /bin/cat -u\nline second dial\n", 0x6a);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->vector, 0x6a);
    std::string path = t->run_dir + "/int6a";
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    size_t size = static_cast<size_t>(st.st_size);
    auto* m = static_cast<const uint8_t*>(mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0));
    // The mapping outlives the descriptor.
    close(fd);
    ASSERT_NE(m, MAP_FAILED);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m + 2), 5), "VELOR");
    EXPECT_EQ(m[7], 1);
    EXPECT_EQ(u32(m + 8), size);
    const uint8_t* info = m + 16;
    // Offsets count from the start of the file, not from the record that holds them.
    auto text = [&](uint32_t off) {
        EXPECT_LT(off, size);
        return std::string(reinterpret_cast<const char*>(m + off));
    };
    EXPECT_EQ(text(u32(info)), "Layout");
    uint32_t lines = u32(info + 4);
    EXPECT_EQ(u16(info + 8), 0x6a);
    EXPECT_EQ(static_cast<int16_t>(u16(info + 10)), -1);
    EXPECT_EQ(u16(info + 12), 2);
    // Both flags of the table, setup and dial, are set.
    EXPECT_EQ(info[14], 3);
    const char* names[] = {"first", "second"};
    const char* targets[] = {"/bin/cat -u", ""};
    uint32_t kinds[] = {1, 5};
    for (int i = 0; i < 2; ++i) {
        // Entries are 32 bytes apart.
        const uint8_t* e = m + lines + 32 * i;
        ASSERT_LE(lines + 32 * (i + 1), size);
        EXPECT_EQ(text(u32(e)), names[i]);
        uint32_t params = u32(e + 4);
        ASSERT_LE(params + 256, size);
        EXPECT_EQ(u16(e + 8), 0);   // state
        EXPECT_EQ(u16(e + 10), 0);  // hotkey
        // Five 4-byte counters from offset 12 end at 12 + 20 = 32, exactly filling the entry.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(u32(e + 12 + 4 * k), 0u);
        const uint8_t* p = m + params;
        uint32_t ring = u32(p);
        EXPECT_EQ(u32(p + 4), kinds[i]);
        EXPECT_EQ(p[16], 0);  // dial_text empty
        // The target text lies inside the parameter block itself; the dial line has none.
        EXPECT_EQ(text(params + 48), targets[i]);
        ASSERT_LE(ring + 32, size);
        uint32_t ring_size = u32(m + ring);
        EXPECT_GE(ring_size, 65536u);
        // A power of two shares no bit with the number below it: 65536 & 65535 is 0. Zero would
        // pass too, but the minimum above rules it out.
        EXPECT_EQ(ring_size & (ring_size - 1), 0u);
        // The ring's data follows its 32-byte header, and both must fit in the file.
        EXPECT_LE(ring + 32 + ring_size, size);
    }
    munmap(const_cast<uint8_t*>(m), size);
}

}  // namespace
