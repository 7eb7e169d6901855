// The start of a .COM program: what the C library's start-up does before main.
// DOS loads the image at offset 100h of one segment (CS = DS = ES = SS), the program segment
// prefix (PSP) below it, the stack pointer at the top of the segment (or of the memory there is),
// and jumps to 100h. Memory past the image is left as it was.
// Here: the processor checked with the 8086's instructions alone (before a 386: "needs a 386 or
// later", ERRORLEVEL 1), the stack pointer kept inside the memory DOS gave, "Not enough memory"
// (ERRORLEVEL 1) if the stack would have less than 4 KiB above .bss, 32-bit stack and frame
// pointers made from SP (the compiled code addresses with them), the direction flag cleared,
// .bss cleared, Ctrl-Break, Ctrl-C and critical errors taken over (breaks.h), argc and argv built from the command tail
// in the PSP (words split at blanks; the shell has taken out its redirections) and argv[0] the program's path, which
// DOS 3.0 and later put after the environment, then main, then the end with main's result as the ERRORLEVEL. Differs
// from a DOS C library: no quoting of arguments; argv[0] is "" before DOS 3.0; no heap, no atexit (program_end.h has
// its own), the environment read by name (environment.h).
#include <stddef.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one
#include <stdint.h>  // NOLINT(modernize-deprecated-headers)

#include "platform/dos/breaks.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/machine.h"
#include "platform/dos/program_end.h"

// From the linker script (com.ld): the command tail in the PSP, the bounds of .bss, and the least
// room the stack must have above the image.
extern "C" const uint8_t psp_command_tail[128];
extern "C" const uint16_t psp_environment;
extern "C" uint8_t bss_start[];
extern "C" uint8_t bss_end[];
extern "C" const uint8_t stack_room[];
extern "C" void* memset(void* to, int value, size_t count);  // memory.cpp

namespace {

constexpr size_t most_arguments = 64;

char tail_words[128];
char program_path[128];
char* arguments[most_arguments + 2];

bool blank(char c) { return c == ' ' || c == '\t'; }

// The program's path into program_path: in the environment's segment, after its strings (each
// ending in NUL, a NUL after the last), a word that counts the strings that follow (1) and the
// path. Left empty before DOS 3.0, or if the environment is not as it should be.
void find_program_path() {
  const uint16_t environment = psp_environment;
  if (platform::dos::dos_version() < 3 || environment == 0) return;
  constexpr uint16_t most = 32768;  // DOS's own bound on an environment
  uint16_t at = 0;
  while (at < most && platform::dos::far_byte(environment, at) != 0) {
    while (at < most && platform::dos::far_byte(environment, at) != 0) ++at;
    ++at;
  }
  if (at >= most || platform::dos::far_byte(environment, at + 1) == 0) return;  // no string follows
  at += 3;
  for (uint16_t n = 0; n + 1 < sizeof program_path; ++n) {
    const char c = static_cast<char>(platform::dos::far_byte(environment, at + n));
    if (c == '\0') break;
    program_path[n] = c;
  }
}

// The tail (its length, then its text, ending in CR) split into words in tail_words.
int split_tail(const uint8_t* tail) {
  const uint8_t length = tail[0] < 127 ? tail[0] : 127;
  for (uint8_t i = 0; i < length; ++i) tail_words[i] = static_cast<char>(tail[1 + i]);
  int count = 0;
  arguments[count++] = program_path;
  uint8_t i = 0;
  while (i < length) {
    while (i < length && blank(tail_words[i])) tail_words[i++] = '\0';
    if (i == length || tail_words[i] == '\r') break;
    if (static_cast<size_t>(count) <= most_arguments) arguments[count++] = &tail_words[i];
    while (i < length && !blank(tail_words[i]) && tail_words[i] != '\r') ++i;
    if (i < length) tail_words[i++] = '\0';
  }
  arguments[count] = nullptr;
  return count;
}

}  // namespace

// Called by start with its stack pointer: clears .bss, makes argc and argv; ends the
// program at once if the stack would have less room than it needs.
// These three are called from the start's assembly alone: used keeps them through link-time optimisation.
extern "C" __attribute__((used)) int comlink_dos_arguments(uint32_t stack_top) {
  if (stack_top < reinterpret_cast<uintptr_t>(bss_end) + reinterpret_cast<uintptr_t>(stack_room)) {
    static const char no_room[] = "Not enough memory\r\n";
    platform::dos::write_handle(platform::dos::standard_error, no_room, sizeof no_room - 1);
    platform::dos::exit_program(platform::dos::status_refused);
  }
  memset(bss_start, 0, reinterpret_cast<uintptr_t>(bss_end) - reinterpret_cast<uintptr_t>(bss_start));
  platform::dos::take_over_breaks();
  find_program_path();
  return split_tail(psp_command_tail);
}

extern "C" __attribute__((used)) char** comlink_dos_argv() { return arguments; }

extern "C" [[noreturn]] __attribute__((used)) void comlink_dos_end(int status) { platform::dos::end_program(status); }

// The entry, at 100h: the linker script puts .text.start first. Until it knows the processor is a
// 386 or later it uses the 8086's instructions alone (.code16: no operand-size prefixes, short
// jumps only); first the stack pointer is brought inside the memory DOS gave (the PSP's word 2 is
// the segment past it; DOSBox puts SP at FFFEh even when less than 64 KiB is there).
extern "C" [[noreturn]] __attribute__((naked, section(".text.start"))) void start() {
  asm volatile(
      ".code16\n\t"
      "movw 2, %ax\n\t"  // the PSP's word 2
      "movw %cs, %bx\n\t"
      "subw %bx, %ax\n\t"  // paragraphs the program has
      "cmpw $0x1000, %ax\n\t"
      "jae 1f\n\t"
      "movb $4, %cl\n\t"
      "shlw %cl, %ax\n\t"
      "subw $2, %ax\n\t"
      "movw %ax, %sp\n"
      "1:\n\t"
      // An 8086 keeps FLAGS bits 12-15 set whatever is popped into them, a 286 keeps them clear
      // in real mode, a 386 changes them.
      "pushfw\n\t"
      "popw %bx\n\t"
      "movw %bx, %ax\n\t"
      "andw $0x0FFF, %ax\n\t"
      "pushw %ax\n\t"
      "popfw\n\t"
      "pushfw\n\t"
      "popw %ax\n\t"
      "andw $0xF000, %ax\n\t"
      "cmpw $0xF000, %ax\n\t"
      "je 2f\n\t"
      "movw %bx, %ax\n\t"
      "orw $0x7000, %ax\n\t"
      "pushw %ax\n\t"
      "popfw\n\t"
      "pushfw\n\t"
      "popw %ax\n\t"
      "pushw %bx\n\t"
      "popfw\n\t"
      "testw $0x7000, %ax\n\t"
      "jnz 3f\n"
      "2:\n\t"
      "movw $4f, %dx\n\t"
      "movw $5f-4f, %cx\n\t"
      "movw $2, %bx\n\t"  // standard error
      "movb $0x40, %ah\n\t"
      "int $0x21\n\t"
      "movw $0x4C01, %ax\n\t"
      "int $0x21\n"
      "4:\n\t"
      ".ascii \"needs a 386 or later\\r\\n\"\n"
      "5:\n"
      "3:\n\t"
      ".code16gcc\n\t"
      "cli\n\t"
      "movzwl %sp, %esp\n\t"  // the upper halves may hold anything
      "sti\n\t"
      "xorl %ebp, %ebp\n\t"
      "cld\n\t"
      "pushl %esp\n\t"
      "calll comlink_dos_arguments\n\t"
      "movl %eax, %esi\n\t"  // argc
      "calll comlink_dos_argv\n\t"
      "pushl %eax\n\t"
      "pushl %esi\n\t"
      "calll _Z4mainiPPc\n\t"  // int main(int, char**): a freestanding compile mangles it
      "pushl %eax\n\t"
      "calll comlink_dos_end\n\t");
}
