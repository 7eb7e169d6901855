// The signals tests send to the programs, as cases named the way the case lists show them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {

struct SignalCase {
  const char* name;  // the case's name
  int signo;
};

// The four a user ends a program with: Ctrl-C's, kill's, a hang-up's and Ctrl-\'s.
extern const SignalCase user_signals[4];
inline std::string signal_case_name(const ::testing::TestParamInfo<SignalCase>& p) { return p.param.name; }

// Every signal whose default action ends the process or dumps core and that a program can catch.
std::vector<int> ending_signals();
// A signal's short name as a case name: "INT", "TERM", "Rtmin0".
std::string signal_label(int signo);

}  // namespace support
