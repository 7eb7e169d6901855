// Whether a device is one the system itself uses, which a PC's COM1 never was: the kernel's
// console, or a terminal with a login on it. Linux: /proc/consoles lists the kernel's consoles,
// each line ending in the device's number (major:minor); a login (a getty waiting, a shell) is a
// process whose controlling terminal is the device (/proc/PID/stat's tty_nr).
// Differs: asked of the device's number before it is opened; the program's own session is not
// counted (its own terminal is refused elsewhere).
//
//   SystemUse                           what the system uses the device for, and who: kind, pid,
//                                       the process's name
//   system_use(device, consoles_list)   -> how the system uses the device numbered device, the
//                                       console list read from the file consoles_list (the
//                                       kernel's is kernel_consoles); kind none if it doesn't
//   describe(use)                       -> "the system console (listed in /proc/consoles)" or
//                                       "a terminal with a login on it (NAME, process N)"
#pragma once

#include <sys/types.h>

#include "platform/linux/process/fixed_text.h"

namespace platform {

inline constexpr const char* kernel_consoles = "/proc/consoles";

struct SystemUse {
  enum Kind { none, kernel_console, login } kind = none;
  pid_t pid = 0;  // login: a process that has the device as its controlling terminal
  Text name;      // login: that process's name
};

SystemUse system_use(dev_t device, const char* consoles_list);
Text describe(const SystemUse& use);

}  // namespace platform
