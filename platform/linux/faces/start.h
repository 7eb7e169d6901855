// The platform's start, as the DOS C runtime's start-up before main.
// Linux: /dev/null put on any closed descriptor 0-2, so nothing opened later lands there; the
// code page setting read; the signal handlers and the grace timer; standard output replaced by the
// text stream. The other services register with the runtime (runtime.h) when first used.
// Differs: run by the first int86 or console call, not before main; a closed standard output ends
// the program at once (status 4), before anything is read from the port.
//
//   start_runtime()       does the above once; later calls return at once
#pragma once

namespace platform {

void start_runtime();

}  // namespace platform
