// The contract: what a DOS program never had, the answer to a request for help or the version,
// asked for in the program's first argument before anything else is done. Each platform
// provides it in a folder of its own (linux/, dos/) and says there which arguments it answers.
//
//   answer_help_and_version(argc, argv, help)  if argv[1] asks for help or the version, writes
//                                              help, or the program's name and version, to
//                                              standard output and ends the program; an argument
//                                              the platform refuses ends it with a message;
//                                              otherwise returns, having changed nothing
#pragma once

namespace platform {

void answer_help_and_version(int argc, char* argv[], const char* help);

}  // namespace platform
