// The nullmodem cable run by a test: two linked ptys the programs open by the names it prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/pty_harness.h"

namespace reliability {

class Cable {
 public:
  // nullmodem with the given arguments (options, and link names if wanted); waits until it
  // has printed the names of its two ends.
  explicit Cable(std::vector<std::string> arguments);
  ~Cable();  // ends it with SIGTERM, if still running
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  support::Child& process() { return *child_; }
  std::string end_a;
  std::string end_b;

 private:
  std::optional<support::Child> child_;
};

}  // namespace reliability
