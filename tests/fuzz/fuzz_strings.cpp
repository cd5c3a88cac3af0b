// The strings-file loader on arbitrary files, then every text it kept used
// as a checked format with each kind of argument list: a text whose
// conversions do not match must never reach printf with them.
#include "fuzz_support.h"

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    path = fuzz_temp_dir() + "/fuzz.str";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(path, data, size);
    con_strings = StringTable{};
    const std::string msg = con_load_strings_from(path, con_strings);
    if (!msg.empty()) {
        FUZZ_CHECK(msg.find('\0') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(con_strings.count >= 0);
    for (size_t n = 0; n < con_strings.slots.size(); ++n) {
        const int i = static_cast<int>(n);
        const char* text = con_string(i);
        if (!text) continue;
        (void)con_format(i, "", 0);
        (void)con_format(i, "s", "text");
        (void)con_format(i, "d", -12345);
        (void)con_format(i, "sd", "text", 7);
        (void)con_format(i, "ds", 7, "text");
        (void)con_format(i, "lx", 123456789L, 0xABCDu);
        (void)con_format(i, "cs", 'q', "text");
        (void)con_format(i, "sss", "a", "b", "c");
    }
    return 0;
}
