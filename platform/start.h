// The platform's start, as the DOS C runtime's start-up before main.
// Linux: the signal handlers, then standard output replaced by the text stream; every other service
// registers what it needs with the runtime (runtime.h) when it is first used.
// Differs: run by the first int86 call or the first console, keyboard or screen use, not before main.
//
//   start_runtime()  does the above once; later calls return at once
#pragma once

namespace platform {

void start_runtime();

}  // namespace platform
