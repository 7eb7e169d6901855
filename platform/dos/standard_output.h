// Standard output as a text stream, as DOS's C libraries keep it: what printf and the help write.
// DOS: handle 1 through function 40h. LF goes out as CR LF. Bytes wait in a buffer; redirected to
// a file, it is written out when it is full and when the program ends normally (end_program); on
// a character device (the console) also at the end of each write_text (a line's LF, the help),
// before a key is waited for or a character is put with putch, before a line is said on standard
// error, and when the line goes quiet (the UART driver's status finds nothing to receive): the
// console shows every byte as soon as nothing more is waiting, one DOS call for many bytes.
// Differs: the buffer is 512 bytes. A write that fails (DOS writes fewer bytes than asked: the
// disk is full; or sets the carry) ends the program with ERRORLEVEL 4 (program_end.h); what was
// written before it stays.
//
//   write_text(p, n)           n bytes from p, LF as CR LF -> nothing
//   write_byte(c)              one byte, as write_text(&c, 1), but the console's bytes wait in
//                               the buffer as a file's do, until one of the above -> nothing
//   flush_standard_output()     writes out what the buffer holds; on a failure ends the program,
//                               unless it is ending already -> nothing
//   flush_device_output()       as flush_standard_output() on a character device, nothing for a
//                               file (inline: the status of an idle line asks it) -> nothing
//   standard_output_failure()   why a write failed -> the words, or nullptr if none did
#pragma once

#include <stdint.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

namespace platform::dos {

constexpr uint16_t buffer_size = 512;  // printf's assembly compares with it too (printf.cpp)

enum class Kind : uint8_t { unknown, device, file };  // printf's assembly knows unknown as 0

}  // namespace platform::dos

// The buffer and what it is for. Zero at start (the start-up clears .bss): the kind is asked of
// DOS at the first write. Named in printf's assembly too, which puts a byte in the buffer itself.
// NOLINTBEGIN(bugprone-dynamic-static-initializers): declarations, with no initialiser at all
extern "C" {
extern platform::dos::Kind comlink_output_kind;
extern char comlink_output_buffer[platform::dos::buffer_size];
extern uint16_t comlink_output_held;
}
// NOLINTEND(bugprone-dynamic-static-initializers)

namespace platform::dos {

void write_text(const char* bytes, uint16_t count);
void write_byte(char c);
void flush_standard_output();
const char* standard_output_failure();

inline void flush_device_output() {
  if (comlink_output_held != 0 && comlink_output_kind == Kind::device) flush_standard_output();
}

}  // namespace platform::dos
