// One rule for the arguments of all four programs (comsend, comrecv, nullmodem, ./demo): -h and
// --help answer the help, --version the version, each on stdout with status 0 and only when it
// is the one argument; anything else, an extra word after them too, is refused with one line on
// stderr, and status 1: comsend and comrecv name the word they refuse, nullmodem and the demo
// (whose other words may be link names or options of their own) the answer that came with others.
// Each help fits an 80-column terminal. (Each program's own refusals, and their words, are
// tested beside it.)
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cable.h"
#include "tests/support/pty_harness.h"

namespace {

using namespace support;

struct Program {
  const char* name;
  std::string (*path)();
  const char* help_starts;  // the help's first words
};

std::string demo_path() { return COMLINK_DEMO; }

const Program programs[] = {
    {"comsend", comsend_path, "Usage: comsend "},
    {"comrecv", comrecv_path, "Usage: comrecv "},
    {"nullmodem", nullmodem_path, "Usage: nullmodem "},
    {"demo", demo_path, "comsend and comrecv side by side"},
};
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class Arguments : public ::testing::TestWithParam<Program> {
 protected:
  Finished run(std::vector<std::string> args) const {
    args.insert(args.begin(), GetParam().path());
    return run_to_end(without_port(args));
  }
};

TEST_P(Arguments, HelpAndVersionAnswerAlone) {
  const Program& p = GetParam();
  for (const char* flag : {"-h", "--help"}) {
    const Finished help = run({flag});
    EXPECT_EQ(help.status, 0) << flag << ": " << help.err;
    EXPECT_EQ(help.out.rfind(p.help_starts, 0), 0u) << flag << ": " << help.out;
    EXPECT_EQ(help.err, "") << flag;
  }
  const Finished version = run({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, std::string(p.name) + " (comlink) " COMLINK_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

// Each help fits an 80-column terminal with no line wrapped: no line longer than 79 columns
// (all four are ASCII, so a byte is a column).
TEST_P(Arguments, HelpFitsEightyColumns) {
  for (const char* flag : {"-h", "--help"}) {
    const Finished help = run({flag});
    ASSERT_EQ(help.status, 0) << flag << ": " << help.err;
    ASSERT_FALSE(help.out.empty()) << flag;
    std::istringstream lines(help.out);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      EXPECT_LE(line.size(), 79u) << flag << ", line " << number << ": " << line;
    }
  }
}

TEST_P(Arguments, AnythingBesidesIsRefusedWithOneLineNamingIt) {
  const std::vector<std::string> cases[] = {{"--help", "x"}, {"-h", "-h"}, {"--version", "--help"}, {"--bogus"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    const Finished refused = run(args);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << "not one line: " << refused.err;
    const bool named =
        refused.err.find(args.back()) != std::string::npos || refused.err.find(args.front()) != std::string::npos;
    EXPECT_TRUE(named) << "names none of the words given: " << refused.err;
  }
}

INSTANTIATE_TEST_SUITE_P(AllFour, Arguments, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<Program>& p) { return std::string(p.param.name); });

}  // namespace
