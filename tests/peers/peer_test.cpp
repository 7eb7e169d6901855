// comsend and comrecv with a terminal program at the other end of the cable, picocom or tio,
// each run with the guide's own command for the job (its page on terminal programs), so the
// settings the guide gives are the ones tested. Each program's console is a pty of the test's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cable.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_harness.h"

namespace {

using namespace support;

struct Peer {
  const char* name;
  const char* ready;  // what it shows once it has opened the line
  const char* quit;   // the keys that end it
  const char* shows_comsends_esc;
};

const Peer peers[] = {
    {"picocom", "Terminal ready", "\x01\x18", "[1b]"},  // Ctrl-A Ctrl-X; --imap spchex
    {"tio", "Connected", "\x14q", "\x1b"},              // Ctrl-T q; tio passes the ESC on as it is
};

// Where PATH has `program`; empty if it is not installed.
std::string installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    folder += '/';
    folder += program;
    if (access(folder.c_str(), X_OK) == 0) return folder;
  }
  return {};
}

void PrintTo(const Peer& peer, std::ostream* out) { *out << peer.name; }

// The guide's command line for `peer` whose comment is `job`, as words, the program found in
// PATH and DEVICE replaced by `device`; empty if the guide has no such line.
std::vector<std::string> readme_command(const std::string& peer, const std::string& job, const std::string& device) {
  std::ifstream readme(COMLINK_GUIDE_PAGE);
  for (std::string line; std::getline(readme, line);) {
    const auto comment = line.find("  # " + job);
    if (line.rfind("    " + peer + " ", 0) != 0 || comment == std::string::npos) continue;
    std::istringstream words(line.substr(0, comment));
    std::vector<std::string> argv;
    for (std::string word; words >> word;) argv.push_back(word == "DEVICE" ? device : word);
    argv[0] = installed(peer);
    return argv;
  }
  return {};
}

// The peer on one end of the cable, on a console of its own, up and with the line open.
class PeerRun {
 public:
  PeerRun(const Peer& peer, const std::vector<std::string>& argv) : peer_(peer) {
    Launch launch = without_port(argv);
    launch.console = &console;
    child.emplace(launch);
    shown = read_until(console.master(), peer.ready, patience);
  }
  bool ready() const { return shown.find(peer_.ready) != std::string::npos; }
  void type(std::string_view keys) const { write_all(console.master(), keys); }
  void expect_quits() {
    type(peer_.quit);
    const auto ended = child->wait(patience);
    ASSERT_TRUE(ended.has_value()) << peer_.name << " did not end on its quit keys";
    EXPECT_EQ(exit_code(*ended), 0) << child->error_output();
  }

  Pty console;
  std::optional<Child> child;
  std::string shown;

 private:
  const Peer& peer_;
};

class PeerTest : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    if (installed(GetParam().name).empty())
      GTEST_SKIP() << GetParam().name << " is not installed (apt-get install " << GetParam().name << ")";
  }
  Cable cable;
};

// Lines typed at the peer, with a Backspace in them, arrive at comrecv each on a row of its own.
TEST_P(PeerTest, LinesTypedThereArriveAtComrecvAsLines) {
  const std::vector<std::string> argv = readme_command(GetParam().name, "typing to comrecv", cable.end_a());
  ASSERT_FALSE(argv.empty()) << "the guide has no " << GetParam().name << " command for typing to comrecv";
  ProgramRun comrecv(Program::comrecv);
  comrecv.launch(cable.end_b());
  ASSERT_TRUE(comrecv.wait_screen_cleared()) << comrecv.child->error_output();
  // comrecv clears its screen before it opens its port: in its loop, it waits for the line.
  ASSERT_TRUE(wait_idle(comrecv.program_pid(), milliseconds(100), patience));
  PeerRun peer(GetParam(), argv);
  ASSERT_TRUE(peer.ready()) << peer.shown << peer.child->error_output();

  peer.type(
      "line onx\x7f"
      "e\rline two\r");
  // Enter as LF, which comrecv writes as CR LF and draws as CR and ESC D; Backspace as BS, which
  // the next letter overwrites.
  const std::string expected =
      "line onx\be\r\x1b"
      "Dline two\r\x1b"
      "D";
  EXPECT_EQ(hex(read_until(comrecv.console.master(), expected, patience)), hex(expected));

  peer.expect_quits();
  comrecv.type("\x1b");
  comrecv.expect_end(0);
}

// What comsend sends shows at the peer as lines, and its last byte, ESC, as the guide says.
TEST_P(PeerTest, ComsendsLinesShowThereAsLinesAndItsEscAsTheGuideSays) {
  const std::vector<std::string> argv = readme_command(GetParam().name, "showing what comsend sends", cable.end_a());
  ASSERT_FALSE(argv.empty()) << "the guide has no " << GetParam().name << " command for showing what comsend sends";
  PeerRun peer(GetParam(), argv);
  ASSERT_TRUE(peer.ready()) << peer.shown << peer.child->error_output();
  ProgramRun comsend(Program::comsend);
  comsend.launch(cable.end_b());
  ASSERT_TRUE(comsend.wait_screen_cleared()) << comsend.child->error_output();

  comsend.type("hello\rworld\r\x1b");
  comsend.expect_end(0);
  const std::string expected = std::string("hello\r\nworld\r\n") + GetParam().shows_comsends_esc;
  const std::string shown = read_until(peer.console.master(), expected, patience);
  EXPECT_NE(shown.find(expected), std::string::npos) << hex(shown);
  peer.expect_quits();
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerTest, ::testing::ValuesIn(peers),
                         [](const ::testing::TestParamInfo<Peer>& p) { return std::string(p.param.name); });

}  // namespace
