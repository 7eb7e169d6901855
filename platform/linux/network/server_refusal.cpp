/*
 * Compares the start of what a server sent with the known refusal lines, ignoring ASCII case. The
 * result points into the constant table, so it stays valid and nobody frees it.
 */
#include "platform/linux/network/server_refusal.h"

#include <algorithm>

namespace platform {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool begins_with(std::string_view text, std::string_view start) {
  return text.size() >= start.size() &&
         std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace

const ServerRefusal* refusal_in(std::string_view said) {
  // Not substr, whose range check would need libstdc++.
  const std::string_view line(said.data(), std::min(said.size(), said.find_first_of("\r\n")));
  // More text after a known line still matches; a line cut short doesn't.
  for (const ServerRefusal& refusal : server_refusals) {
    if (begins_with(line, refusal.line)) return &refusal;
  }
  return nullptr;
}

}  // namespace platform
