/*
 * Says messages on standard error under the program's name, and ends the program. Ending keeps a
 * fixed order: standard output flushed, a failed write reported, the undos run, then DOS's exit.
 */
#include "platform/dos/program_end.h"

#include <stdint.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

#include "platform/dos/dos_services.h"
#include "platform/dos/standard_output.h"

namespace platform::dos {
namespace {

constexpr int most_undos = 8;

void (*undos[most_undos])();  // zero at start: the start-up clears .bss
// Lowered before each undo is called, so an undo that ended the program itself would not run
// twice.
int undo_count;
char name[16];
const char* kept;

uint16_t length(const char* s) {
  uint16_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

void error_text(const char* s) { write_handle(standard_error, s, length(s)); }

}  // namespace

void at_end(void (*undo)()) {
  if (undo_count < most_undos) undos[undo_count++] = undo;
}

const char* program_name() { return name[0] != '\0' ? name : "COMLINK"; }

void set_program_name(const char* given) {
  uint16_t n = 0;
  // Stops at 15 characters, leaving the sixteenth byte for the NUL.
  for (; n + 1 < sizeof name && given[n] != '\0'; ++n) {
    const char c = given[n];
    name[n] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  name[n] = '\0';
}

void say(const char* line) {
  flush_device_output();  // what standard output holds for the console comes before the line
  error_text(program_name());
  error_text(": ");
  error_text(line);
  error_text("\r\n");
}

void say_and_keep(const char* line) {
  kept = line;
  say(line);
}

const char* kept_line() { return kept; }

void end_program(int status) {
  // If the first failed write happens here, write_out calls end_program again: that inner call
  // finds the buffer empty, reports the failure and exits, never returning here.
  flush_standard_output();
  if (const char* why = standard_output_failure(); why != nullptr) {
    say(why);
    status = status_output_failed;
  }
  while (undo_count > 0) undos[--undo_count]();
  exit_program(static_cast<uint8_t>(status));
}

}  // namespace platform::dos
