// printf (include/cstdio) over the text stream of standard output.
#include <stdarg.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

#include <cstdio>

#include "platform/dos/standard_output.h"

namespace {

uint16_t length(const char* s) {
  uint16_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// The format written with its arguments -> the number of bytes given.
// NOLINTNEXTLINE(readability-non-const-parameter): va_arg moves the list on; it is not read-only
__attribute__((noinline)) int print_formatted(const char* format, va_list arguments) {
  int written = 0;
  const char* p = format;
  while (*p != '\0') {
    const char* plain = p;
    while (*p != '\0' && *p != '%') ++p;
    const auto run = static_cast<uint16_t>(p - plain);
    if (run > 0) platform::dos::write_text(plain, run);
    written += run;
    if (*p == '\0') break;
    const char conversion = p[1];
    if (conversion == 'c') {
      // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start set it; the checker loses that here
      const char c = static_cast<char>(va_arg(arguments, int));
      platform::dos::write_text(&c, 1);
      written += 1;
      p += 2;
    } else if (conversion == 's') {
      // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): as above
      const char* s = va_arg(arguments, const char*);
      const uint16_t n = length(s);
      platform::dos::write_text(s, n);
      written += n;
      p += 2;
    } else if (conversion == '%') {
      platform::dos::write_text(p, 1);
      written += 1;
      p += 2;
    } else {  // not one this printf knows: the '%' as it stands, the rest follows as text
      platform::dos::write_text(p, 1);
      written += 1;
      p += 1;
    }
  }
  return written;
}

}  // namespace

extern "C" int printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int written = 1;
  if (format[0] == '%' && format[1] == 'c' && format[2] == '\0') {  // one byte: COMRECV's every byte
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start set it; the checker loses that here
    platform::dos::write_byte(static_cast<char>(va_arg(arguments, int)));
  } else {
    written = print_formatted(format, arguments);
  }
  va_end(arguments);
  return written;
}
