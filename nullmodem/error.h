// The one kind of failure nullmodem reports: a sentence for the user and the exit status it ends with.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace nullmodem {

enum ExitStatus : int {
  exit_ok = 0,         // ended by a signal, or -h / --help / --version alone
  exit_failed = 1,     // the cable could not be set up (its names not printed too), or failed while running
  exit_bad_usage = 1,  // bad arguments or link names: refused as comsend and comrecv refuse theirs
};

class Failure : public std::runtime_error {
 public:
  Failure(ExitStatus status, const std::string& message) : std::runtime_error(message), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

// "what: <strerror(errno)>", for failures of a system call.
[[noreturn]] void fail_with_errno(const std::string& what, ExitStatus status = exit_failed);

// A message as the cable writes it on standard error: the names in it come from the user and
// the system, so every control code in it shows as '?', by the programs' own rule
// (platform/linux/process/printable.h).
std::string shown(const std::string& message);

}  // namespace nullmodem
