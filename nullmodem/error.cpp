/*
 * Throws a Failure whose message ends with the system's text for errno.
 */
#include "nullmodem/error.h"

#include <cerrno>
#include <cstring>

namespace nullmodem {

void fail_with_errno(const std::string& what, ExitStatus status) {
  throw Failure(status, what + ": " + std::strerror(errno));
}

}  // namespace nullmodem
