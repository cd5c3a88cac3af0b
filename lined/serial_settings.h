// A serial or modem line's target words: DEVICE [BAUD] [DATA PARITY STOP]
// [FLOW]. No daemon parts, so the set-up program can check a typed target
// with the line table's own words and messages.
#pragma once
#include <termios.h>

#include <string>

enum SerialFlow { SERIAL_FLOW_NONE = 0, SERIAL_FLOW_RTSCTS = 1, SERIAL_FLOW_XONXOFF = 2 };

struct SerialSettings {
    std::string device;
    int baud = 9600;
    int data_bits = 8;   // 5 to 8
    char parity = 'N';   // N none, E even, O odd, M mark, S space
    int stop_bits = 1;   // 1 or 2
    SerialFlow flow = SERIAL_FLOW_NONE;
};

// "" with the settings, or what is wrong with the target in the line
// table's words ("expected ..., got \"WORD\"").
std::string serial_settings_parse(const std::string& target, SerialSettings& out);

// The termios speed of a baud rate, B0 for a rate termios does not have.
speed_t serial_speed(int baud);

// Raw mode with the settings: no echo, no translation, reads of at least
// one byte, DTR dropped when the device is closed. False when the baud
// rate is not a termios rate.
bool serial_settings_apply(const SerialSettings& s, termios& tio);

// "8N1 rtscts" and the like, for the log.
std::string serial_settings_text(const SerialSettings& s);
