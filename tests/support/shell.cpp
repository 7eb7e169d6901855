/*
 * Joins quoted words into one shell command and collects its stdout through popen.
 */
#include "tests/support/shell.h"

#include <cstdio>

namespace support {

std::string quoted(const std::string& word) {
  std::string q = "'";
  // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string command_output(const std::vector<std::string>& words) {
  std::string command;
  for (const auto& word : words) command += (command.empty() ? "" : " ") + quoted(word);
  // Added unquoted, so the shell sees a redirection.
  command += " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace support
