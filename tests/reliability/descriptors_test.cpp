// No descriptor leaks into programs a user starts later: every descriptor the programs open for
// themselves (the port, the screen, the signal pipe) is close-on-exec.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/support/eventually.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"

namespace {

using namespace support;

// Started by hand rather than with support::Child, so that the program holds no descriptor but
// 0, 1 and 2 when it starts: whatever else it has, it opened itself.
pid_t start_bare(Program program, const Pty& console, const std::string& com1) {
  const std::string path = path_of(program);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  const int tty = open(console.path().c_str(), O_RDWR);
  ioctl(tty, TIOCSCTTY, 0);
  const int null = open("/dev/null", O_WRONLY);
  dup2(tty, 0);
  dup2(tty, 1);
  dup2(null, 2);
  close_range(3, ~0U, 0);
  setenv("COMLINK_COM1", com1.c_str(), 1);
  execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

class Descriptors : public ::testing::TestWithParam<Program> {};

TEST_P(Descriptors, EveryOneTheProgramOpensIsCloseOnExec) {
  Pty console;
  Pty line;
  line.make_raw();
  const pid_t pid = start_bare(GetParam(), console, line.path());
  ASSERT_GT(pid, 0);
  const bool set = wait_line_set(line) && wait_idle(pid, milliseconds(100), patience);

  std::vector<Descriptor> own;
  if (set) {
    for (const auto& d : open_descriptors(pid)) {
      if (d.fd > 2) own.push_back(d);
    }
  }
  bool holds_port = false;
  for (const auto& d : own) {
    holds_port = holds_port || d.target == line.path();
    EXPECT_NE(d.flags & O_CLOEXEC, 0) << "fd " << d.fd << " (" << d.target << ") is not close-on-exec";
  }
  EXPECT_TRUE(holds_port) << "the port's descriptor was not found";

  write_all(console.master(), "\x1b");
  int status = 0;
  if (!eventually([&] { return waitpid(pid, &status, WNOHANG) != 0; }, milliseconds(3000))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "did not end on ESC";
  }
  ASSERT_TRUE(set) << "the program did not set its port";
}

INSTANTIATE_TEST_SUITE_P(Programs, Descriptors, ::testing::Values(Program::comsend, Program::comrecv),
                         program_case_name);

}  // namespace
