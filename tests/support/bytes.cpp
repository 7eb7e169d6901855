/*
 * Turns byte strings into hex text for test messages and builds inputs that cover every byte
 * value.
 */
#include "tests/support/bytes.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace support {

std::string hex(std::string_view bytes) {
  std::string out;
  char b[4];
  // Unsigned, so that FF prints as two digits instead of being sign-extended past the room in b.
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
    out += b;
  }
  return out;
}

std::string first_difference(std::string_view got, std::string_view expected) {
  std::size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  if (i == got.size() && i == expected.size()) return {};
  // Up to 8 equal bytes lead in: a difference at offset 20 shows offsets 12 to 35 at most.
  const std::size_t from = i < 8 ? 0 : i - 8;
  std::ostringstream out;
  out << "first difference at offset " << i << " (got " << got.size() << " bytes, expected " << expected.size()
      << "); got ..." << hex(got.substr(std::min(from, got.size()), 24)) << ", expected ..."
      << hex(expected.substr(std::min(from, expected.size()), 24)) << " (from offset " << from << ")";
  return out.str();
}

std::string all_byte_values() {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return bytes;
}

// The length is explicit because the NUL would otherwise end the literal after its first CR.
std::string telnet_awkward_bytes() { return all_byte_values() + std::string("\r\0\r\n\xff\xff\x1b\r", 8); }

}  // namespace support
