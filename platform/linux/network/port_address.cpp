/*
 * Splits a setting into scheme, host and port, and decides whether it is a network address at all.
 * Text without a well-formed scheme comes back as PortKind::device with no problem, so it can be
 * taken as a path. Once a scheme is present, a check that fails stores a fixed message in problem
 * and leaves host and service empty. The pieces are views into the caller's text until the last
 * step, which copies them out when every check has passed.
 */
#include "platform/linux/network/port_address.h"

#include <array>
#include <cctype>
#include <utility>

namespace platform {
namespace {

constexpr std::array<std::pair<std::string_view, PortKind>, 2> schemes{{
    {"rfc2217", PortKind::rfc2217},
    {"socket", PortKind::socket},
}};

// Parts of a string_view without substr, whose range check would need libstdc++.
std::string_view head(std::string_view s, std::size_t n) { return {s.data(), n < s.size() ? n : s.size()}; }
// A start at or past the end gives an empty view, so callers can step over a character that may
// not be there.
std::string_view tail(std::string_view s, std::size_t from) {
  return from < s.size() ? std::string_view(s.data() + from, s.size() - from) : std::string_view();
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for negative values, which a plain char
    // above 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A URL starts with a scheme (a letter, then letters, digits, + - .) and "://"; a path does not.
std::size_t scheme_length(std::string_view text) {
  const std::size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
    return std::string_view::npos;
  }
  for (std::size_t i = 1; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return std::string_view::npos;
  }
  return end;
}

bool is_port_number(std::string_view digits) {
  // Five digits at most keep value from overflowing: it can't pass 99999. Leading zeros use up
  // digits, so "00080" passes and "000080" doesn't.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Returns the first problem found, or nullptr. Only the characters are looked at; whether a
// bracketed host is a real IPv6 address isn't checked here.
const char* check_host(std::string_view host, bool bracketed) {
  if (host.empty()) return "there is no host before the port";
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isspace(u) != 0 || std::iscntrl(u) != 0 || c == '/' || c == '@' || c == '[' || c == ']') {
      return "the host has a character a host name can't have";
    }
    if (c == ':' && !bracketed) return "an IPv6 address must be in brackets, as [::1]";
  }
  return nullptr;
}

}  // namespace

PortAddress parse_port_address(std::string_view setting) {
  PortAddress address;
  const std::size_t scheme_end = scheme_length(setting);
  if (scheme_end == std::string_view::npos) return address;

  const std::string_view scheme = head(setting, scheme_end);
  // Stands as the answer until a scheme in the table matches and clears it.
  address.problem = "only rfc2217:// and socket:// addresses are known";
  for (const auto& [name, kind] : schemes) {
    if (same_letters(scheme, name)) {
      address.kind = kind;
      address.problem = nullptr;
    }
  }
  if (address.problem != nullptr) return address;

  std::string_view rest = tail(setting, scheme_end + 3);
  std::string_view host;
  bool bracketed = false;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      address.problem = "the IPv6 address has no closing bracket";
      return address;
    }
    // close also counts the opening bracket: in "[::1]:23" it is 4, so the host is the 3
    // characters "::1" and rest becomes ":23".
    host = head(tail(rest, 1), close - 1);
    rest = tail(rest, close + 1);
    bracketed = true;
    if (rest.empty() || rest[0] != ':') {
      address.problem = rest.empty() ? "there is no port after the host" : "a colon and the port must follow the ']'";
      return address;
    }
  } else {
    // The last colon is taken, so "::1:23" splits into "::1" and "23"; check_host then turns the
    // host down for its colons and asks for brackets.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      address.problem = "there is no port after the host";
      return address;
    }
    host = head(rest, colon);
    rest = tail(rest, colon);
  }
  // Both branches leave the colon at the front of rest, and it is dropped here.
  const std::string_view port = tail(rest, 1);
  address.problem = check_host(host, bracketed);
  if (address.problem != nullptr) return address;
  if (port.empty()) {
    address.problem = "there is no port after the host";
  } else if (port.find_first_of("/?#") != std::string_view::npos) {
    address.problem = "nothing may follow the port (no path or options)";
  } else if (!is_port_number(port)) {
    address.problem = "the port must be a number from 1 to 65535";
  }
  if (address.problem == nullptr) {
    address.host = Text(host);
    address.service = Text(port);
  }
  return address;
}

}  // namespace platform
