// A port that comes back must be the port that went away: the device itself, or what the user's
// name for it leads to through a link made again. A pty's number is used again by the next
// terminal opened, anyone's, so a pty that closed is never taken back under its number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

// A stranger's terminal: a new pty, as a terminal window or a login makes one, left as made.
struct Stranger {
  int master = -1;
  std::string path;
  Stranger() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    char name[64];
    if (ptsname_r(master, name, sizeof name) == 0) path = name;
  }
  ~Stranger() {
    if (master >= 0) close(master);
  }
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;
};

// Opens new ptys until one has `path`'s number (the next one made, unless another program made one
// meanwhile); the others stay open meanwhile, so the number can't be skipped twice.
const Stranger* stranger_at(const std::string& path, std::deque<Stranger>& made) {
  for (int i = 0; i < 64; ++i) {
    made.emplace_back();
    if (made.back().path == path) return &made.back();
  }
  return nullptr;
}

TEST(PortIdentity, APtyNamedAsItIsEndsTheProgramWhenItCloses) {
  std::optional<Pty> port(std::in_place);
  port->make_raw();
  const std::string path = port->path();
  ProgramRun recv(Program::comrecv);
  recv.launch(path);
  ASSERT_TRUE(wait_line_set(*port)) << recv.child->error_output();
  port.reset();  // the pty gone, its number free for the next terminal
  std::deque<Stranger> made;
  stranger_at(path, made);
  recv.expect_end(3);
  recv.expect_one_line_error({"lost COM1 (" + path + ")", "does not come back", "through a link"});
}

// A link left as it was, to a pty's name that a stranger's new terminal now has. (Ptys get the
// lowest free number, so the test's next one gets it unless another program on the machine makes
// one first; then there is nothing to try.)
TEST(PortIdentity, APtyReachedThroughALinkLeftAsItWasIsNotTakenBack) {
  const Scratch scratch;
  const std::string link = scratch / "com1";
  std::optional<Pty> port(std::in_place);
  port->make_raw();
  const std::string path = port->path();
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  ProgramRun recv(Program::comrecv);
  recv.launch(link);
  ASSERT_TRUE(wait_line_set(*port)) << recv.child->error_output();
  port.reset();
  ASSERT_TRUE(says_on_stderr(*recv.child, "waiting for it to come back")) << recv.child->error_output();

  std::deque<Stranger> made;
  const Stranger* stranger = stranger_at(path, made);
  if (stranger == nullptr) GTEST_SKIP() << "another program took the pty's number first";
  termios before{};
  ASSERT_EQ(tcgetattr(stranger->master, &before), 0);
  ASSERT_TRUE(says_on_stderr(*recv.child, "is back as a terminal that is not the pty that went away"))
      << recv.child->error_output();
  termios after{};
  ASSERT_EQ(tcgetattr(stranger->master, &after), 0);
  EXPECT_TRUE(same_settings(before, after)) << "the stranger's terminal was set";
  EXPECT_EQ(recv.child->error_output().find(" is back\n"), std::string::npos) << recv.child->error_output();
  recv.type("\x1b");
  recv.expect_end(0);
}

}  // namespace
