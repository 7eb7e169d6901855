// A device the system uses is found before it is opened, and is not taken by default: a pty
// stands in for /dev/ttyS0, listed in a console list the test writes, or with a login (a process
// whose controlling terminal it is) on it. No test opens /dev/ttyS0 or starts a program without
// COMLINK_COM1: the default's refusal is asked of the port's own opening, in a child.
#include "platform/linux/ports/system_use.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/linux/ports/tty_device.h"
#include "platform/linux/process/runtime.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch.h"

namespace {

using platform::SystemUse;
using support::Pty;
using support::Scratch;

dev_t number_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_rdev;
}

std::string console_line(const char* name, dev_t device) {
  return std::string(name) + "                -W- (EC Np a)    " + std::to_string(major(device)) + ":" +
         std::to_string(minor(device)) + "\n";
}

// A process with the pty as its controlling terminal, as a getty or a login shell has: the
// test's stand-in for a login on the device. Killed at the end.
class LoginOn {
 public:
  explicit LoginOn(const Pty& pty) {
    int ready_pipe[2];
    if (pipe(ready_pipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready_pipe[0]);
      setsid();
      const int fd = open(pty.path().c_str(), O_RDWR);  // without O_NOCTTY: it becomes the terminal
      const char byte = fd >= 0 ? 1 : 0;
      if (write(ready_pipe[1], &byte, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready_pipe[1]);
    char byte = 0;
    ready_ = read(ready_pipe[0], &byte, 1) == 1 && byte == 1;
    close(ready_pipe[0]);
  }
  ~LoginOn() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LoginOn(const LoginOn&) = delete;
  LoginOn& operator=(const LoginOn&) = delete;
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(SystemUse, AConsoleIsFoundInTheListByItsNumber) {
  const Pty pty;
  const Pty other;
  const dev_t device = number_of(pty.path());
  const Scratch scratch;
  const std::string list = scratch / "consoles";
  const int fd = support::create_file(list);
  const std::string text = console_line("ttyS0", number_of(other.path())) + console_line("pts/x", device);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);

  EXPECT_EQ(platform::system_use(device, list.c_str()).kind, SystemUse::kernel_console);
  const Pty unlisted;
  EXPECT_EQ(platform::system_use(number_of(unlisted.path()), list.c_str()).kind, SystemUse::none);
  EXPECT_EQ(platform::system_use(device, (scratch / "no-such-list").c_str()).kind, SystemUse::none);
  EXPECT_NE(std::string(platform::describe(platform::system_use(device, list.c_str())).c_str()).find("console"),
            std::string::npos);
}

TEST(SystemUse, ALoginIsAProcessWhoseTerminalItIs) {
  const Pty pty;
  const Scratch scratch;
  const std::string no_list = scratch / "no-such-list";
  EXPECT_EQ(platform::system_use(number_of(pty.path()), no_list.c_str()).kind, SystemUse::none);
  const LoginOn login(pty);
  ASSERT_TRUE(login.ready());
  const SystemUse use = platform::system_use(number_of(pty.path()), no_list.c_str());
  EXPECT_EQ(use.kind, SystemUse::login);
  EXPECT_EQ(use.pid, login.pid());
  EXPECT_NE(std::string(platform::describe(use).c_str()).find(std::to_string(login.pid())), std::string::npos);
}

// The port's own opening, in a child: its exit status (-1 if it returned: the port was opened)
// and what it said on stderr.
struct Opening {
  int status = -1;
  std::string said;
};

Opening open_in_child(const std::string& device, bool named) {
  int err[2];
  if (pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    platform::PortIdentity id;
    id.name = "COM1";
    id.device = device.c_str();
    id.setting = "COMLINK_COM1";
    id.where = platform::Text(("COM1 (" + device + ")").c_str());
    id.named = named;
    platform::open_tty_device(id);
    platform::undo_all();  // the port's lock file and exclusive mode let go of, as on a way out
    _exit(100);            // opened
  }
  close(err[1]);
  Opening result;
  char byte = 0;
  while (read(err[0], &byte, 1) == 1) result.said += byte;
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) && WEXITSTATUS(status) != 100 ? WEXITSTATUS(status) : -1;
  return result;
}

// From the default, a device with a login on it is refused before it is opened, with one line
// naming the setting; named in the setting, it is used, with a notice. A device the system does
// not use is opened without a word either way.
TEST(SystemUse, RefusedFromTheDefaultUsedWithANoticeWhenNamed) {
  const Pty pty;
  const Pty plain;
  const LoginOn login(pty);
  ASSERT_TRUE(login.ready());
  const termios before = pty.settings();

  const Opening by_default = open_in_child(pty.path(), false);
  EXPECT_EQ(by_default.status, 1) << by_default.said;
  EXPECT_NE(by_default.said.find("login"), std::string::npos) << by_default.said;
  EXPECT_NE(by_default.said.find("not used by default; set COMLINK_COM1"), std::string::npos) << by_default.said;
  EXPECT_EQ(by_default.said.find('\n'), by_default.said.size() - 1) << "not one line: " << by_default.said;
  EXPECT_TRUE(support::same_settings(before, pty.settings()));

  const Opening named = open_in_child(pty.path(), true);
  EXPECT_EQ(named.status, -1) << named.said;
  EXPECT_NE(named.said.find("login"), std::string::npos) << named.said;
  EXPECT_NE(named.said.find("using it, as COMLINK_COM1 names it"), std::string::npos) << named.said;

  for (const bool is_named : {false, true}) {
    const Opening quiet = open_in_child(plain.path(), is_named);
    EXPECT_EQ(quiet.status, -1) << quiet.said;
    EXPECT_EQ(quiet.said, "");
  }
}

}  // namespace
