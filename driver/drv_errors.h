// Error codes the line driver hands back in bx (listed with their texts in
// velor.err). 7 is DRV_NOTHING_YET, which only a read gives.
#pragma once
#include <cstdint>

enum : int16_t {
    DRV_ERR_BAD_LINE = 1,       // no such line
    DRV_ERR_NOT_FREE = 2,       // connect of a line that is already connected
    DRV_ERR_NOT_CONNECTED = 3,  // the call needs a connected line
    DRV_ERR_NO_PROGRAM = 4,     // the line's program cannot be started
    DRV_ERR_NO_HOST = 5,        // host name not found
    DRV_ERR_REFUSED = 6,        // connection refused
    DRV_ERR_TIMED_OUT = 8,      // no answer from the host in time
    DRV_ERR_NO_DEVICE = 9,      // the serial device cannot be opened or set up
    DRV_ERR_BAD_DIAL = 10,      // no dial text, or not host:port
    DRV_ERR_BAD_TARGET = 11,    // the line's target text is empty or malformed
    DRV_ERR_RESOURCES = 12,     // out of descriptors, memory or terminals
    DRV_ERR_LOST = 13,          // the line has failed (its program ended, the host hung up)
    DRV_ERR_BAD_CALL = 14,      // unknown function or a request that is too long
    DRV_ERR_NO_ROUTE = 15,      // the host cannot be reached
    DRV_ERR_NO_DRIVER = 16,     // the driver does not answer (client side)
    // Serial and modem lines; the connect's reply carries a text that names
    // the device and the cause.
    DRV_ERR_DEVICE_MISSING = 17,  // no such device
    DRV_ERR_DEVICE_DENIED = 18,   // no permission to open the device
    DRV_ERR_DEVICE_LOCKED = 19,   // another program (or line) has the device
    DRV_ERR_NOT_TTY = 20,         // the device is not a terminal
    DRV_ERR_NO_CARRIER = 21,      // the modem: NO CARRIER
    DRV_ERR_BUSY = 22,            // the modem: BUSY
    DRV_ERR_NO_DIALTONE = 23,     // the modem: NO DIALTONE
    DRV_ERR_NO_ANSWER = 24,       // the modem: NO ANSWER
    DRV_ERR_MODEM_ERROR = 25,     // the modem answered ERROR to a command
    DRV_ERR_MODEM_SILENT = 26,    // the modem did not answer the initialisation
    DRV_ERR_DIAL_TIMED_OUT = 27,  // no CONNECT within the dialling time
    DRV_ERR_NOT_SUPPORTED = 28,   // the call means nothing for the line's kind (a break on a pty line)
    DRV_ERR_LOG = 29,             // the line's log cannot be written (the reply's text says why)
    DRV_ERR_NO_NUMBER = 30,       // a modem line with no usable number to dial (its dial text)
};
