#include "nullmodem/error.h"

#include <cerrno>
#include <cstring>

#include "platform/linux/process/printable.h"

namespace nullmodem {

void fail_with_errno(const std::string& what, ExitStatus status) {
  throw Failure(status, what + ": " + std::strerror(errno));
}

std::string shown(const std::string& message) {
  std::string out(message.size(), '\0');  // no control code is shown longer than it is
  const platform::Written w = platform::write_printable(message, out.data(), out.size());
  out.resize(w.size);
  return out;
}

}  // namespace nullmodem
