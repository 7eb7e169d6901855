// The end of a DOS program: what the C library's exit does.
// DOS: standard output's buffer written out, then function 4Ch with the status.
// Differs: nothing else is registered to run at the end; this layer holds nothing else.
//
//   end_program(status)  writes out standard output and ends with that ERRORLEVEL -> no return
#pragma once

namespace platform::dos {

[[noreturn]] void end_program(int status);

}  // namespace platform::dos
