#include "platform/dos/standard_output.h"

#include "platform/dos/dos_services.h"
#include "platform/dos/program_end.h"

namespace platform::dos {
namespace {

constexpr uint16_t buffer_size = 512;

enum class Kind : uint8_t { unknown, device, file };

// Zero at start (the start-up clears .bss): the kind is asked of DOS at the first write.
Kind kind;
char buffer[buffer_size];
uint16_t held;
char failure[48];  // empty while every write has gone out
bool ending;

// "cannot write standard output: " and why, into failure.
void note_failure(uint16_t error) {
  constexpr char start[] = "cannot write standard output: ";
  constexpr char full[] = "the disk is full";
  constexpr char code[] = "DOS error ";
  uint16_t n = 0;
  for (const char* p = start; *p != '\0'; ++p) failure[n++] = *p;
  for (const char* p = error == 0 ? full : code; *p != '\0'; ++p) failure[n++] = *p;
  if (error != 0) {
    char digits[5];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + error % 10);
      error /= 10;
    } while (error != 0);
    while (count > 0) failure[n++] = digits[--count];
  }
  failure[n] = '\0';
}

// The bytes to DOS; a failure noted and the program ended (unless it is ending already).
void write_out(const char* bytes, uint16_t count) {
  if (failure[0] != '\0') return;
  uint16_t error = 0;
  if (write_handle_checked(standard_output, bytes, count, error) == count) return;
  note_failure(error);
  if (!ending) {
    ending = true;
    end_program(status_output_failed);
  }
}

void put(char c) {
  if (held == buffer_size) flush_standard_output();
  buffer[held++] = c;
}

}  // namespace

void write_text(const char* bytes, uint16_t count) {
  if (kind == Kind::unknown) kind = is_device(standard_output) ? Kind::device : Kind::file;
  for (uint16_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') put('\r');
    put(bytes[i]);
  }
  if (kind == Kind::device) flush_standard_output();
}

// COMRECV's every byte: into the buffer, or to the console at once, without write_text's loop.
void write_byte(char c) {
  if (c != '\n') {
    if (kind == Kind::file && held < buffer_size) {
      buffer[held++] = c;
      return;
    }
    if (kind == Kind::device && held == 0) {
      write_out(&c, 1);
      return;
    }
  }
  write_text(&c, 1);
}

void flush_standard_output() {
  const uint16_t count = held;
  held = 0;
  if (count != 0) write_out(buffer, count);
}

const char* standard_output_failure() { return failure[0] != '\0' ? failure : nullptr; }

}  // namespace platform::dos
