// What counts as a server turning a client away: ser2net's lines, as its program text has them,
// against what is only data.
#include "platform/linux/network/server_refusal.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch.h"

namespace {

using platform::RefusalKind;

TEST(ServerRefusal, SerToNetsLinesAreRefusalsAndOtherTextIsData) {
  // When refusal is false, kind is only a filler and is not compared.
  struct Case {
    std::string said;
    bool refusal;
    RefusalKind kind;
  };
  // A refusal has to stand at the very start of what was said, with either case of the first
  // letter, and the line end may be missing. A leading line break, a word before it, a break in
  // the middle or a mere beginning such as "Port" leaves the text as data.
  const Case cases[] = {
      {"Port already in use\r\n", true, RefusalKind::port_in_use},
      {"port already in use\n", true, RefusalKind::port_in_use},
      {"Port's device already in use\r\n", true, RefusalKind::device_in_use},
      {"Port disabled\r\n", true, RefusalKind::disabled},
      {"Port's device failed open\r\n", true, RefusalKind::device_failed},
      {"port is shutting down\r\n", true, RefusalKind::shutting_down},
      {"Port already in use", true, RefusalKind::port_in_use},
      {"", false, {}},
      {"0123456789", false, {}},
      {"\r\nPort already in use\r\n", false, {}},
      {"The port already in use\r\n", false, {}},
      {"Port already\r\nin use\r\n", false, {}},
      {"Port", false, {}},
  };
  for (const Case& c : cases) {
    const platform::ServerRefusal* got = platform::refusal_in(c.said);
    EXPECT_EQ(got != nullptr, c.refusal) << c.said;
    // The check above does not stop the test, so a null result must be kept from being
    // dereferenced.
    if (got != nullptr && c.refusal) {
      EXPECT_EQ(got->kind, c.kind) << c.said;
    }
  }
}

// The table's lines are the ones ser2net sends: each is in its program, where it is installed.
TEST(ServerRefusal, EveryLineIsInSer2netsOwnProgram) {
  const std::string program = support::read_file("/usr/sbin/ser2net");
  if (program.empty()) GTEST_SKIP() << "ser2net is not installed";
  for (const platform::ServerRefusal& refusal : platform::server_refusals) {
    EXPECT_NE(program.find(refusal.line), std::string::npos) << refusal.line;
  }
}

}  // namespace
