// The command line: nullmodem [--fast] [LINK_A LINK_B], or -h, --help or --version alone.
//
//   parse_options(argc, argv) -> the options; throws Failure (bad usage) with the reason
//   usage_text                -> what --help prints
#pragma once

#include <string>
#include <vector>

namespace nullmodem {

struct Options {
  bool fast = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> link_names;  // none, or one for each end
};

Options parse_options(int argc, const char* const* argv);

extern const char* const usage_text;

}  // namespace nullmodem
