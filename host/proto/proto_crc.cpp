// CRC-32C, the check of whole files and of checked frames, and the data of
// PKT_CHECK.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "proto.h"

namespace {

// Eight tables: eight bytes a step (slicing by 8), as whole files go
// through it.
struct Crc32cTable {
    // t[k][b] is the CRC step for byte b with k zero bytes after it, so t[0] alone is the plain
    // byte-at-a-time table.
    uint32_t t[8][256];
    Crc32cTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PROTO_CRC_SSE42 1
// The processor's own CRC-32C (SSE 4.2), eight bytes an instruction; used
// only where the processor has it, so one build runs on any x86-64.
__attribute__((target("sse4.2"))) uint32_t crc32c_sse42(uint32_t crc, const uint8_t* p, size_t n) {
    // Inverted here and again on return, so a result can be passed back in as crc to go on with
    // the next piece; the first piece starts from 0.
    uint64_t c = ~crc;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        c = __builtin_ia32_crc32di(c, w);
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    for (; n > 0; ++p, --n) c32 = __builtin_ia32_crc32qi(c32, *p);
    return ~c32;
}

bool have_sse42() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2");
}
#endif

}  // namespace

uint32_t proto_crc32c_sliced(uint32_t crc, const uint8_t* p, size_t n) {
    static const Crc32cTable table;
    const auto& t = table.t;
    crc = ~crc;
    for (; n >= 8; p += 8, n -= 8) {
        // The running CRC folds into the first four bytes only. The first byte has seven more
        // after it in the step, hence t[7]; the last has none, hence t[0].
        const uint32_t lo = crc ^ le32(p), hi = le32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; ++p, --n) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t proto_crc32c(uint32_t crc, const uint8_t* p, size_t n) {
#if PROTO_CRC_SSE42
    // Asked of the processor once, at the first call. Both paths give the same CRC, and with n ==
    // 0 neither reads p, so it may be null.
    static const bool hardware = have_sse42();
    if (hardware) return crc32c_sse42(crc, p, n);
#endif
    return proto_crc32c_sliced(crc, p, n);
}

std::string proto_check_text(uint64_t size, uint32_t crc) {
    char buf[40];
    // The %c writes a real zero byte that n counts, so the string is built by length. Size 5 and
    // CRC 1Ah give "5", NUL, "0000001a", NUL: 11 bytes.
    const int n = snprintf(buf, sizeof buf, "%llu%c%08x", static_cast<unsigned long long>(size), 0,
                           static_cast<unsigned>(crc));
    std::string s(buf, static_cast<size_t>(n));
    s.push_back('\0');
    return s;
}

bool proto_parse_check(const uint8_t* d, size_t n, uint64_t* size, uint32_t* crc) {
    const std::string s(reinterpret_cast<const char*>(d), n);
    const size_t nul = s.find('\0');
    // Needs at least one digit before the NUL and eight characters after it; the closing NUL may
    // be absent.
    if (nul == std::string::npos || nul == 0 || nul + 9 > s.size()) return false;
    // strtoull alone would also take leading blanks or a sign.
    for (size_t i = 0; i < nul; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    char* end = nullptr;
    const unsigned long long sz = strtoull(s.c_str(), &end, 10);
    if (end != s.c_str() + nul) return false;
    const std::string hex = s.substr(nul + 1, 8);
    const unsigned long c = strtoul(hex.c_str(), &end, 16);
    if (end != hex.c_str() + 8) return false;
    *size = sz;
    *crc = static_cast<uint32_t>(c);
    return true;
}

std::string proto_header_ack(const std::string& path, uint64_t have, uint32_t crc) {
    std::string s = path;
    // With nothing to resume the answer is the bare path, in which proto_parse_resume finds no NUL
    // and returns false.
    if (have > 0) {
        s.push_back('\0');
        s += proto_check_text(have, crc);
    }
    return s;
}

bool proto_parse_resume(const uint8_t* d, size_t n, uint64_t* have, uint32_t* crc) {
    size_t nul = 0;
    while (nul < n && d[nul] != 0) ++nul;
    if (nul >= n) return false;
    return proto_parse_check(d + nul + 1, n - nul - 1, have, crc) && *have > 0;
}
