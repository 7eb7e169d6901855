// The program's environment, as getenv gives it in a DOS C library: the settings SET made.
// DOS: the block of NAME=value strings (each ending in NUL, a NUL after the last) at the
// segment in the PSP's word 2Ch. DOS's SET makes the names upper-case; the values are as typed.
// Differs: a value is copied into the caller's buffer (cut at its size) rather than pointed at,
// as it lies outside the program's segment; names are matched exactly.
//
//   setting(name, value, size)   copies name's value into value -> true if the name is set
//                                to something (an empty value counts as unset)
#pragma once

#include <stdint.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

namespace platform::dos {

bool setting(const char* name, char* value, uint16_t size);

}  // namespace platform::dos
