// Placeholder until this part lands (the test stand-in works already).
#include "velterm.h"

static HostScript* script = nullptr;

void host_io_use_script(HostScript* s) { script = s; }

int host_read_byte(uint8_t* out, int wait) {
    if (!script) return -1;
    if (script->pos >= script->input.size()) return wait ? -1 : 0;
    *out = static_cast<uint8_t>(script->input[script->pos++]);
    return 1;
}

int host_write(const void* bytes, size_t count) {
    if (!script) return -1;
    script->writes++;
    script->output.append(static_cast<const char*>(bytes), count);
    return 1;
}

void host_buffer_drop(Driver*, int) {}
