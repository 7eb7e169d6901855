#include "platform/dos/standard_output.h"

#include "platform/dos/dos_services.h"
#include "platform/dos/program_end.h"

extern "C" {
__attribute__((used)) platform::dos::Kind comlink_output_kind;
__attribute__((used)) char comlink_output_buffer[platform::dos::buffer_size];
__attribute__((used)) uint16_t comlink_output_held;
}

namespace platform::dos {
namespace {

Kind& kind = comlink_output_kind;
char (&buffer)[buffer_size] = comlink_output_buffer;
uint16_t& held = comlink_output_held;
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

// COMRECV's every byte (printf's assembly puts most of them in the buffer itself): into the
// buffer, without write_text's loop, on a file and on the console alike.
void write_byte(char c) {
  if (c != '\n' && kind != Kind::unknown && held < buffer_size) {
    buffer[held++] = c;
    return;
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
