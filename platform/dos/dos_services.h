// The DOS services (interrupt 21h) this layer is built on, each one call through int86.
// DOS: the functions as DOS 2.0 and later number them; every one reads or writes through DOS's
// standard handles, so the shell's redirection (< KEYS.TXT, > OUT.TXT) applies to all of them.
// Differs: nothing; these are the services themselves.
//
//   read_key()                   07h: waits for the next code on standard input, no echo, no
//                                Ctrl-C check -> the code, 0-255
//   key_waiting()                0Bh: whether standard input has a code waiting (DOS's Ctrl-C
//                                check runs here) -> true if so
//   write_console(c)             02h: c to standard output through DOS's console output
//   is_device(handle)            4400h: whether the handle is a character device (the console),
//                                not a file -> true if so
//   read_handle(handle, p, n)    3Fh: up to n bytes from the handle into p -> bytes read, 0 at
//                                the end of a file or on failure
//   write_handle(handle, p, n)   40h: n bytes from p to the handle -> bytes written, 0 on failure
//   write_handle_checked(handle, p, n, error)
//                                40h as above; error set to DOS's code if it failed (the carry),
//                                left as it was if it wrote fewer (a full disk) -> bytes written
//   device_information(handle)   4400h: the handle's device information word (bit 7 a device,
//                                bit 0 the console's input, bit 2 NUL), 0 on failure -> the word
//   exit_program(status)         4Ch: ends the program with that exit status (ERRORLEVEL)
//   dos_version()                30h: DOS's major version -> 2, 3, ... (0 for DOS 1)
#pragma once

#include <stdint.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

namespace platform::dos {

constexpr uint16_t standard_input = 0;
constexpr uint16_t standard_output = 1;
constexpr uint16_t standard_error = 2;

// Bits of the device information word (4400h).
constexpr uint16_t console_input_bit = 0x01;
constexpr uint16_t nul_device_bit = 0x04;
constexpr uint16_t device_bit = 0x80;

int read_key();
bool key_waiting();
void write_console(uint8_t c);
bool is_device(uint16_t handle);
uint16_t read_handle(uint16_t handle, char* bytes, uint16_t count);
uint16_t write_handle(uint16_t handle, const char* bytes, uint16_t count);
uint16_t write_handle_checked(uint16_t handle, const char* bytes, uint16_t count, uint16_t& error);
uint16_t device_information(uint16_t handle);
[[noreturn]] void exit_program(uint8_t status);
uint8_t dos_version();

}  // namespace platform::dos
