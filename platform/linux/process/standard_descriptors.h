// The standard descriptors as the program found them, as DOS's start-up found its standard handles.
// Linux: a descriptor 0-2 left closed by whoever started the program gets /dev/null in its place,
// so nothing opened later lands there (the signal pipe, a port, a terminal); the closing is kept.
// Differs: without /dev/null nothing safe can be opened or said, and the program ends (status 4).
//
//   hold_closed_standard_descriptors()  does the above; run once, before anything is opened
//   closed_at_start(fd)                 -> true if standard descriptor fd was closed at the start
#pragma once

namespace platform {

void hold_closed_standard_descriptors();
bool closed_at_start(int fd);

}  // namespace platform
