// The blocks both helps share, held to facts written apart from them: the line settings they
// name are the ones the port really gets, and the exit statuses they list are the manual pages'.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

class SharedHelp : public ::testing::TestWithParam<Program> {
 protected:
  std::string help() const {
    const Finished f = run_to_end(without_port({path_of(GetParam()), "--help"}));
    EXPECT_EQ(f.status, 0) << f.err;
    return f.out;
  }
};

TEST_P(SharedHelp, NamesTheLineSettingsThePortGets) {
  const std::string text = help();
  std::smatch said;
  ASSERT_TRUE(
      std::regex_search(text, said, std::regex(R"((\d+) baud, (\d) data bits, (no|odd|even) parity, (\d) stop bits?)")))
      << text;

  ProgramRun run(GetParam());
  run.start();
  const termios t = run.line.settings();
  const int data_bits = (t.c_cflag & CSIZE) == CS5   ? 5
                        : (t.c_cflag & CSIZE) == CS6 ? 6
                        : (t.c_cflag & CSIZE) == CS7 ? 7
                                                     : 8;
  const std::string parity = (t.c_cflag & PARENB) == 0 ? "no" : (t.c_cflag & PARODD) != 0 ? "odd" : "even";
  EXPECT_EQ(said[1], "9600") << "the port is set to 9600 baud";
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(said[2], std::to_string(data_bits));
  EXPECT_EQ(said[3], parity);
  EXPECT_EQ(said[4], (t.c_cflag & CSTOPB) != 0 ? "2" : "1");
  run.type("\x1b");
  run.expect_end(0);
}

// The statuses a block of the help lists: "  N       what" at the start of a line.
std::set<std::string> help_statuses(const std::string& text) {
  std::set<std::string> found;
  const std::string from = text.substr(text.find("Exit status:"));
  const std::regex status(R"(^  (\d+|128\+N) +\S)");
  std::istringstream lines(from);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, status)) found.insert(m[1]);
  }
  return found;
}

// The statuses of the manual page's EXIT STATUS section: its ".It N" items.
std::set<std::string> manual_statuses(const std::string& page) {
  std::set<std::string> found;
  const auto section = page.find(".Sh EXIT STATUS");
  std::istringstream lines(page.substr(section, page.find(".Sh ", section + 1) - section));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".It ", 0) == 0) found.insert(line.substr(4));
  }
  return found;
}

TEST_P(SharedHelp, ListsTheExitStatusesOfTheManualPage) {
  const std::string page = read_file(std::string(COMLINK_MAN_DIR) + "/" + name_of(GetParam()) + ".1");
  ASSERT_NE(page.find(".Sh EXIT STATUS"), std::string::npos);
  const std::set<std::string> manual = manual_statuses(page);
  EXPECT_EQ(help_statuses(help()), manual);
  EXPECT_EQ(manual, (std::set<std::string>{"0", "1", "2", "3", "4", "128+N"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, SharedHelp, ::testing::Values(Program::comsend, Program::comrecv),
                         program_case_name);

}  // namespace
