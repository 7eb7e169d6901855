#include "platform/dos/standard_output.h"

#include "platform/dos/dos_services.h"

namespace platform::dos {
namespace {

constexpr uint16_t buffer_size = 512;

enum class Kind : uint8_t { unknown, device, file };

// Zero at start (the start-up clears .bss): the kind is asked of DOS at the first write.
Kind kind;
char buffer[buffer_size];
uint16_t held;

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

void flush_standard_output() {
  uint16_t done = 0;
  while (done < held) {
    const uint16_t n = write_handle(standard_output, buffer + done, held - done);
    if (n == 0) break;  // the disk is full or the handle is gone: the rest can't be written
    done += n;
  }
  held = 0;
}

}  // namespace platform::dos
