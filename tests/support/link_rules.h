// The link's two rules, worked out here on their own, for tests to compare the programs against.
#pragma once

#include <string>
#include <string_view>

namespace support {

// What comsend puts on the line for these keys: each as it is, and LF added after each CR.
inline std::string line_from_keys(std::string_view keys) {
  std::string line;
  for (char c : keys) {
    line += c;
    if (c == '\r') line += '\n';
  }
  return line;
}

// What comrecv writes for these line bytes: each as it is, except LF, written as CR LF.
inline std::string output_from_line(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace support
