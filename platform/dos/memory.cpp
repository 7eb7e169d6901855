// memset and memcpy, which the compiler calls for clearing and copying structures (REGS among
// them) even in a freestanding program. With a 386's string instructions; the start-up clears
// the direction flag, as the 386 calling convention expects.
#include <stddef.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

extern "C" void* memset(void* to, int value, size_t count) {
  void* p = to;
  asm volatile("rep stosb" : "+D"(p), "+c"(count) : "a"(value) : "memory");
  return to;
}

extern "C" void* memcpy(void* to, const void* from, size_t count) {
  void* p = to;
  asm volatile("rep movsb" : "+D"(p), "+S"(from), "+c"(count) : : "memory");
  return to;
}
