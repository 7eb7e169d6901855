// Standard output as a text stream, as DOS's C libraries keep it: what printf and the help write.
// DOS: handle 1 through function 40h. LF goes out as CR LF. On a character device (the console)
// each write goes out at once; redirected to a file, bytes wait in a buffer that is written out
// when it is full and when the program ends normally (end_program).
// Differs: the buffer is 512 bytes. A write that fails (DOS writes fewer bytes than asked: the
// disk is full; or sets the carry) ends the program with ERRORLEVEL 4 (program_end.h); what was
// written before it stays.
//
//   write_text(p, n)           n bytes from p, LF as CR LF -> nothing
//   write_byte(c)              one byte, as write_text(&c, 1) -> nothing
//   flush_standard_output()     writes out what the buffer holds; on a failure ends the program,
//                               unless it is ending already -> nothing
//   standard_output_failure()   why a write failed -> the words, or nullptr if none did
#pragma once

#include <stdint.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

namespace platform::dos {

void write_text(const char* bytes, uint16_t count);
void write_byte(char c);
void flush_standard_output();
const char* standard_output_failure();

}  // namespace platform::dos
