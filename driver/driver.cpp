// Placeholder until the binding lands.
#include "driver.h"

Driver::~Driver() = default;
std::string drv_record_path(int) { return {}; }
std::string drv_socket_path(int) { return {}; }
// Whatever the vector, the answer is the one for 0:0: no driver.
std::unique_ptr<Driver> drv_open(int) { return nullptr; }
DriverInfo* drv_info(Driver& d) { return reinterpret_cast<DriverInfo*>(d.base + DRV_INFO_OFFSET); }
LineEntry* drv_line(Driver&, int) { return nullptr; }
const char* drv_text(const Driver&, uint32_t) { return ""; }
uint8_t* drv_params(Driver&, int) { return nullptr; }
char* drv_dial_text(Driver&, int) { return nullptr; }
const char* drv_line_name(Driver&, int) { return ""; }
const char* drv_name(Driver&) { return ""; }
// The nonzero ax marks failure; bx carries 1 as the error code.
DrvResult drv_connect(Driver&, int) { return {1, 1}; }
DrvResult drv_disconnect(Driver&, int) { return {1, 1}; }
int drv_write(Driver&, int, const void*, size_t) { return -1; }
// The code is 1, not DRV_NOTHING_YET (7), so the result does not read as a line that is merely
// empty.
int drv_read(Driver&, int, void*, size_t, int16_t* err) { if (err) *err = 1; return -1; }
DrvResult drv_command_mode(Driver&, int, int) { return {}; }
DrvResult drv_call(Driver&, uint16_t, uint16_t, uint16_t, const void*, uint16_t, std::vector<uint8_t>*) { return {-1, 1}; }
// True tells the caller not to sleep but to read, and drv_read then gives the error.
bool drv_arm_wakeup(Driver&, int) { return true; }
// poll ignores a negative descriptor, so this one never wakes it.
int drv_wait_fd(const Driver&) { return -1; }
void drv_take_wakeups(Driver&) {}
bool drv_ready(Driver&, int) { return false; }
