// Placeholder until this part lands.
#include "strings.h"
StringTable con_strings;
void con_load_strings(const char*) {}
std::string con_load_strings_from(const std::string&, StringTable&) { return {}; }
size_t con_unescape(char* d, const char*, const char*) { *d = 0; return 0; }
const char* con_string(int) { return nullptr; }
const char* con_str(int) { return ""; }
std::string con_format(int, const char*, ...) { return {}; }
std::string con_vformat(const char*, const char*, va_list) { return {}; }
bool con_format_ok(const char*, const char*) { return false; }
