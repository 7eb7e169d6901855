// The help and version answers (platform/program_info.h) as a Unix command gives them.
// Linux: looked at first thing in main, written to descriptor 1 with write(2), before any port,
// terminal or screen is touched. Differs: any other argument is refused, as the port is named
// in the environment (COMLINK_COM1), never on the command line.
//
//   answer_help_and_version(argc, argv, help)  if the one argument is exactly "-h", "--help" or
//                                              "--version", writes help, or "name (comlink)
//                                              version", to stdout and ends the program (0; 4 if
//                                              stdout fails); any other argument, or one more
//                                              after those, ends it with one line on stderr
//                                              saying how to name the port (1); none: returns
//   version_line(name)                         "name (comlink) COMLINK_VERSION\n" -> that text
#pragma once

#include <string_view>

#include "platform/linux/process/fixed_text.h"
#include "platform/program_info.h"

namespace platform {

Text version_line(std::string_view name);

}  // namespace platform
