// A device the system uses is found before it is opened, and is not taken by default: a pty
// stands in for /dev/ttyS0, listed in a console list the test writes, or with a login on it: a
// record in login records the test writes, or (with no records) a process whose controlling
// terminal it is. No test opens /dev/ttyS0 or starts a program without
// COMLINK_COM1: the default's refusal is asked of the port's own opening, in a child.
#include "platform/linux/ports/system_use.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/ports/tty_device.h"
#include "platform/linux/process/runtime.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch.h"

namespace {

using platform::SystemRecords;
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

// A login record, as a getty or a login writes it.
utmpx record(short type, pid_t pid, const std::string& line, const char* user = "LOGIN") {
  utmpx entry{};
  entry.ut_type = type;
  entry.ut_pid = pid;
  std::strncpy(entry.ut_line, line.c_str(), sizeof entry.ut_line);
  std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
  return entry;
}

void write_records(const std::string& path, const std::vector<utmpx>& records) {
  const int fd = support::create_file(path);
  const auto size = static_cast<ssize_t>(records.size() * sizeof(utmpx));
  EXPECT_EQ(write(fd, records.data(), static_cast<std::size_t>(size)), size);
  close(fd);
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

  const std::string no_logins = scratch / "no-utmp";
  const SystemRecords listed{list.c_str(), no_logins.c_str()};
  EXPECT_EQ(platform::system_use(device, listed, false).kind, SystemUse::kernel_console);
  EXPECT_EQ(platform::system_use(device, listed, true).kind, SystemUse::kernel_console);
  const Pty unlisted;
  EXPECT_EQ(platform::system_use(number_of(unlisted.path()), listed, false).kind, SystemUse::none);
  const std::string no_list = scratch / "no-such-list";
  EXPECT_EQ(platform::system_use(device, SystemRecords{no_list.c_str(), no_logins.c_str()}, false).kind,
            SystemUse::none);
  EXPECT_NE(std::string(platform::describe(platform::system_use(device, listed, false)).c_str()).find("console"),
            std::string::npos);
}

// Where there are login records, they alone answer: a record of a live getty or user on the line,
// outside this session; a dead one, one for another line or one of this session is no login.
TEST(SystemUse, ALoginIsALiveRecordNamingTheLine) {
  const Pty pty;
  const Pty other;
  const dev_t device = number_of(pty.path());
  const std::string line = pty.path().substr(std::string("/dev/").size());  // pts/N, as a getty records it
  const LoginOn login(pty);                                                 // a live process outside this session
  ASSERT_TRUE(login.ready());
  pid_t ended = fork();  // a process that has ended: its record was left behind
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);

  struct Case {
    const char* what;
    utmpx entry;
    SystemUse::Kind want;
  };
  const Case cases[] = {
      {"a getty waiting", record(LOGIN_PROCESS, login.pid(), line), SystemUse::login},
      {"a user logged in, /dev/ named", record(USER_PROCESS, login.pid(), pty.path(), "user"), SystemUse::login},
      {"a login that ended", record(DEAD_PROCESS, login.pid(), line), SystemUse::none},
      {"a process gone", record(USER_PROCESS, ended, line), SystemUse::none},
      {"another line", record(LOGIN_PROCESS, login.pid(), other.path().substr(5)), SystemUse::none},
      {"this session", record(USER_PROCESS, getpid(), line), SystemUse::none},
      {"no line", record(INIT_PROCESS, login.pid(), ""), SystemUse::none},
  };
  const Scratch scratch;
  const std::string logins = scratch / "utmp";
  const std::string no_list = scratch / "no-such-list";
  const SystemRecords records{no_list.c_str(), logins.c_str()};
  for (const Case& c : cases) {
    // After a record of another line, so the records are read past the first.
    write_records(logins, {record(USER_PROCESS, login.pid(), other.path().substr(5)), c.entry});
    for (const bool named : {false, true}) {
      const SystemUse use = platform::system_use(device, records, named);
      EXPECT_EQ(use.kind, c.want) << c.what << (named ? ", named" : "");
      if (c.want == SystemUse::login) {
        EXPECT_EQ(use.pid, login.pid()) << c.what;
        EXPECT_NE(std::string(platform::describe(use).c_str()).find(std::to_string(login.pid())), std::string::npos);
      }
    }
  }
  // Records with nothing on the line answer alone: the process with it as its terminal is not
  // looked for.
  write_records(logins, {});
  EXPECT_EQ(platform::system_use(device, records, false).kind, SystemUse::none);
}

// With no login records, a login is a process whose controlling terminal the device is; but a pty
// the setting names is not looked for.
TEST(SystemUse, WithoutRecordsALoginIsAProcessWhoseTerminalItIs) {
  const Pty pty;
  const Scratch scratch;
  const std::string no_list = scratch / "no-such-list";
  const std::string no_logins = scratch / "no-utmp";
  const SystemRecords none{no_list.c_str(), no_logins.c_str()};
  EXPECT_EQ(platform::system_use(number_of(pty.path()), none, false).kind, SystemUse::none);
  const LoginOn login(pty);
  ASSERT_TRUE(login.ready());
  const SystemUse use = platform::system_use(number_of(pty.path()), none, false);
  EXPECT_EQ(use.kind, SystemUse::login);
  EXPECT_EQ(use.pid, login.pid());
  EXPECT_NE(std::string(platform::describe(use).c_str()).find(std::to_string(login.pid())), std::string::npos);
  EXPECT_EQ(platform::system_use(number_of(pty.path()), none, true).kind, SystemUse::none);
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
  // The login is on record, as a getty's is: a named pty is not looked for in the processes.
  const Scratch scratch;
  const std::string logins = scratch / "utmp";
  write_records(logins, {record(LOGIN_PROCESS, login.pid(), pty.path().substr(5))});
  platform::system_records.logins = logins.c_str();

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
  platform::system_records = SystemRecords{};
}

}  // namespace
