// Whether a device is one the system itself uses, which a PC's COM1 never was: the kernel's
// console, or a terminal with a login on it. Linux: /proc/consoles lists the kernel's consoles,
// each line ending in the device's number (major:minor); a login (a getty waiting on the line, a
// user logged in on it) has a record in the login records (utmp: LOGIN_PROCESS, USER_PROCESS,
// naming the line under /dev) whose process is alive. Where there are no login records (a
// container, a system that keeps none), a login is a process whose controlling terminal is the
// device (/proc/PID/stat's tty_nr), looked for in every process: never for a pty the setting
// names, which no getty serves.
// Differs: asked of the device's number before it is opened; the program's own session is not
// counted (its own terminal is refused elsewhere). The records are read as getutxent reads them,
// without its lock: glibc's takes a read lock for each record under a 10 s alarm(), with its own
// SIGALRM handler in place of the program's meanwhile; a record being written is at worst missed.
//
//   SystemRecords                  the files the answer is read from: the console list and the
//                                  login records (the system's by default; a test's own)
//   system_records                 the ones the port's opening reads
//   SystemUse                      what the system uses the device for, and who: kind, pid,
//                                  the process's name
//   system_use(device, records, named)
//                                  -> how the system uses the device numbered device; named:
//                                  the setting names it (a pty so named is not looked for
//                                  in the processes); kind none if the system doesn't use it
//   describe(use)                  -> "the system console (listed in /proc/consoles)" or
//                                  "a terminal with a login on it (NAME, process N)"
#pragma once

#include <sys/types.h>

#include "platform/linux/process/fixed_text.h"

namespace platform {

struct SystemRecords {
  const char* consoles = "/proc/consoles";
  const char* logins = "/var/run/utmp";  // _PATH_UTMPX
};

inline SystemRecords system_records;

struct SystemUse {
  enum Kind { none, kernel_console, login } kind = none;
  pid_t pid = 0;  // login: a process that has the device as its controlling terminal
  Text name;      // login: that process's name
};

SystemUse system_use(dev_t device, const SystemRecords& records, bool named);
Text describe(const SystemUse& use);

}  // namespace platform
