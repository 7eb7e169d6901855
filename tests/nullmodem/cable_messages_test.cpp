// The cable's own messages: a name the user gave shows its control codes as '?', as the
// programs' messages do, so no name can drive the terminal the message is read on.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/cable.h"
#include "tests/support/pty_harness.h"

namespace {

using namespace support;

TEST(CableMessages, ALinkNameShowsItsControlCodesAsQuestionMarks) {
  const std::string name =
      "/nonexistent-folder/\x1b]0;title\x07\xc2\x9b"
      "2J";
  const Finished run = run_to_end(without_port({nullmodem_path(), name, "/nonexistent-folder/b"}));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("/nonexistent-folder/?]0;title??2J"), std::string::npos) << hex(run.err);
  for (const char control : {'\x1b', '\x07', '\x9b'})
    EXPECT_EQ(run.err.find(control), std::string::npos) << hex(run.err);
}

}  // namespace
