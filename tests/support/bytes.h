// Byte strings as a test shows and compares them.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Each byte as two hex digits, separated by spaces: "41 0D 0A".
std::string hex(std::string_view bytes);
// The first difference between two byte strings, described with its offset; empty if equal.
std::string first_difference(std::string_view got, std::string_view expected);
// Every byte value once, 0 to 255.
std::string all_byte_values();
// Every byte value, then what a Telnet link is apt to spoil: CR NUL, CR LF, IAC IAC, and a CR last.
std::string telnet_awkward_bytes();

}  // namespace support
