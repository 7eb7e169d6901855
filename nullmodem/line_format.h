// The speed and framing a pty end is set to, as its termios settings say, and what they mean for
// the pace of the line. A Linux pty keeps the speed and the stop bits a program sets, but its
// driver always makes it 8 data bits without parity (it forces CS8 and clears PARENB), so on the
// cable those two never differ between the ends and never slow a character down.
//
//   line_format_of(tio)     -> the speed (0 if termios has it as B0 or as a code we don't know) and framing
//   describe(format)        -> "9600 8N1"
//   same_format(a, b)       -> whether two ends would understand each other
//   character_time(format)  -> how long one character takes on the line: start, data, parity and stop bits
#pragma once

#include <termios.h>

#include <chrono>
#include <string>

#include "platform/linux/ports/line_settings.h"

namespace nullmodem {

using LineFormat = platform::LineSettings;

LineFormat line_format_of(const termios& tio);
std::string describe(const LineFormat& format);
bool same_format(const LineFormat& a, const LineFormat& b);

// Zero when the speed is unknown: such a line is not paced.
std::chrono::nanoseconds character_time(const LineFormat& format);

}  // namespace nullmodem
