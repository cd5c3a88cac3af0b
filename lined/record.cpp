// The record file: header, DriverInfo, line table, parameter records, name
// texts and the receive rings, shared with every client through the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lined.h"

namespace {

uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

std::string Record::target(int i) const {
    const char* t = reinterpret_cast<const char*>(params(i) + DRV_TARGET_OFFSET);
    return std::string(t, strnlen(t, DRV_TARGET_SIZE));
}

std::string Record::dial_text(int i) const {
    const char* t = reinterpret_cast<const char*>(params(i) + DRV_DIAL_TEXT_OFFSET);
    return std::string(t, strnlen(t, DRV_DIAL_TEXT_SIZE));
}

std::string record_create(const std::string& path, const DriverConf& conf, int vector, Record& rec) {
    uint32_t n = static_cast<uint32_t>(conf.lines.size());
    uint32_t lines_at = DRV_INFO_OFFSET + sizeof(DriverInfo);
    uint32_t params_at = align_up(lines_at + n * sizeof(LineEntry), 16);
    uint32_t options_at = params_at + n * DRV_PARAMS_SIZE;
    uint32_t names_at = options_at + n * static_cast<uint32_t>(sizeof(LineOptions));
    uint32_t names_size = static_cast<uint32_t>(conf.name.size() + 1);
    for (auto& l : conf.lines) names_size += static_cast<uint32_t>(l.name.size() + 1);
    // Rings on page boundaries, each its header and a power-of-two data area.
    uint32_t ring_stride = align_up(sizeof(RingHeader) + LINED_RING_SIZE, 4096);
    uint32_t rings_at = align_up(names_at + names_size, 4096);
    uint64_t total = static_cast<uint64_t>(rings_at) + static_cast<uint64_t>(n) * ring_stride;
    if (total > 0x7fffffff) return "the line table is too large";

    unlink(path.c_str());  // a stale file of a driver that is gone
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return path + ": " + std::strerror(errno);
    if (ftruncate(fd, static_cast<off_t>(total)) != 0) {
        std::string e = path + ": " + std::strerror(errno);
        close(fd);
        unlink(path.c_str());
        return e;
    }
    void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED) {
        unlink(path.c_str());
        return path + ": cannot map: " + std::strerror(errno);
    }
    rec.base = static_cast<uint8_t*>(m);
    rec.size = total;
    uint8_t* b = rec.base;
    std::memcpy(b + 2, DRV_SIGNATURE, sizeof DRV_SIGNATURE);
    b[7] = DRV_LAYOUT_VERSION;
    uint32_t size32 = static_cast<uint32_t>(total);
    std::memcpy(b + 8, &size32, 4);

    uint32_t text_at = names_at;
    auto put_text = [&](const std::string& s) {
        uint32_t at = text_at;
        std::memcpy(b + at, s.c_str(), s.size() + 1);
        text_at += static_cast<uint32_t>(s.size() + 1);
        return at;
    };
    rec.lines_at = lines_at;
    rec.params_at.clear();
    rec.ring_at.clear();
    rec.options_at.clear();
    rec.opts.clear();
    rec.kinds.clear();
    rec.names.clear();
    for (uint32_t i = 0; i < n; ++i) {
        rec.params_at.push_back(params_at + i * DRV_PARAMS_SIZE);
        rec.options_at.push_back(options_at + i * static_cast<uint32_t>(sizeof(LineOptions)));
        rec.opts.push_back(conf.lines[i].options);
        rec.ring_at.push_back(rings_at + i * ring_stride);
        rec.kinds.push_back(conf.lines[i].kind);
        rec.names.push_back(conf.lines[i].name);
    }
    DriverInfo* info = rec.info();
    info->name = put_text(conf.name);
    info->lines = lines_at;
    info->int_number = static_cast<uint16_t>(vector);
    info->current = -1;
    info->line_count = static_cast<uint16_t>(n);
    info->flags = conf.flags;
    for (uint32_t i = 0; i < n; ++i) {
        LineEntry* e = rec.entry(static_cast<int>(i));
        e->name = put_text(conf.lines[i].name);
        e->params = params_at + i * DRV_PARAMS_SIZE;
        e->state = LINE_FREE;
        e->hotkey = 0;
        LineParamsHead h{};
        h.ring = rings_at + i * ring_stride;
        h.kind = conf.lines[i].kind;
        h.options = rec.options_at[i];
        std::memcpy(b + rec.options_at[i], &conf.lines[i].options, sizeof(LineOptions));
        uint8_t* p = rec.params(static_cast<int>(i));
        std::memcpy(p, &h, sizeof h);
        std::memcpy(p + DRV_TARGET_OFFSET, conf.lines[i].target.c_str(), conf.lines[i].target.size() + 1);
        RingHeader* r = rec.ring(static_cast<int>(i));
        r->size = LINED_RING_SIZE;
    }
    return {};
}

void record_unmap(Record& rec) {
    if (rec.base) munmap(rec.base, rec.size);
    rec.base = nullptr;
    rec.size = 0;
}
