// The help a DOS program answers /? with: a text of its own for each program (comsend_help.cpp,
// comrecv_help.cpp, linked with that program alone), as the help handed in by the program speaks
// of the Linux build (its environment settings, its exit statuses, UTF-8 terminals).
//
//   dos_help()   the program's DOS help text, LF ending each line -> it
#pragma once

// COMLINK_DOS_MEMORY, the memory the programs need in KiB as the help gives it, comes from the
// build (CMakeLists.txt), whose linker script (com.ld) checks that they fit in it.
namespace platform::dos {

const char* dos_help();

}  // namespace platform::dos
