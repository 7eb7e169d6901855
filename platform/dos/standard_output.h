// Standard output as a text stream, as DOS's C libraries keep it: what printf and the help write.
// DOS: handle 1 through function 40h. LF goes out as CR LF. On a character device (the console)
// each write goes out at once; redirected to a file, bytes wait in a buffer that is written out
// when it is full and when the program ends normally (end_program).
// Differs: the buffer is 512 bytes; a write that fails is not reported (there is nowhere to say it).
//
//   write_text(p, n)        n bytes from p, LF as CR LF -> nothing
//   flush_standard_output()  writes out what the buffer holds -> nothing
#pragma once

#include <stdint.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

namespace platform::dos {

void write_text(const char* bytes, uint16_t count);
void flush_standard_output();

}  // namespace platform::dos
