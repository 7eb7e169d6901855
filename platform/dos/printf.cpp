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

// The whole of printf, and its one byte ("%c"): printf below hands the call on to one of them as
// it stands, its arguments on the stack where they are. used: named in its assembly alone.
extern "C" __attribute__((used)) int comlink_print_formatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = print_formatted(format, arguments);
  va_end(arguments);
  return written;
}

extern "C" __attribute__((used)) int comlink_print_byte(const char* /*format*/, int c) {
  platform::dos::write_byte(static_cast<char>(c));
  return 1;
}

// COMRECV's every byte is a printf("%c"): the format is told apart in a few instructions, and a
// byte that is no LF goes into standard output's buffer right here (standard_output.h: kind 0 is
// not yet known, 512 bytes the buffer); anything else goes to a function of two arguments, without
// a variable argument list to walk. The arguments are where the caller put them (cdecl: the
// format at 4(%esp), after the return address, the byte at 8(%esp)).
extern "C" __attribute__((naked)) int printf(const char* /*format*/, ...) {
  asm volatile(
      "movl 4(%esp), %eax\n\t"
      "cmpw $0x6325, (%eax)\n\t"  // "%c"
      "jne 2f\n\t"
      "cmpb $0, 2(%eax)\n\t"
      "jne 2f\n\t"
      "movb 8(%esp), %al\n\t"
      "cmpb $0x0A, %al\n\t"
      "je 1f\n\t"
      "cmpb $0, comlink_output_kind\n\t"
      "je 1f\n\t"
      "movzwl comlink_output_held, %ecx\n\t"
      "cmpw $512, %cx\n\t"
      "jae 1f\n\t"
      "movb %al, comlink_output_buffer(%ecx)\n\t"
      "incw %cx\n\t"
      "movw %cx, comlink_output_held\n\t"
      "movl $1, %eax\n\t"
      "retl\n"
      "1:\n\t"
      "jmp comlink_print_byte\n"
      "2:\n\t"
      "jmp comlink_print_formatted");
}
