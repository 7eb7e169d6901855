// What a program holds of its port while it runs, and lets go of on every way out: the port's
// exclusive mode (TIOCEXCL) and its UUCP lock file, LCK..NAME in /run/lock, as minicom takes one.
// The test holds the port's pty slave open all along, as the nullmodem cable holds its ends, so
// the port's flags outlive the program's own descriptor.
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

// The lock file for the device at path: its real name's last part, as every lock-taking program
// names it. A pty's name (/dev/pts/N) is this run's alone while the test holds it.
std::string lock_file_of(const std::string& path) {
  char real[PATH_MAX];
  const std::string name = realpath(path.c_str(), real) != nullptr ? real : path;
  return "/run/lock/LCK.." + name.substr(name.rfind('/') + 1);
}

std::string lock_line(pid_t pid) {
  char line[16];
  std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(pid));
  return line;
}

// -1 if the slave can't be asked.
int exclusive_flag(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int on = -1;
  if (fd < 0 || ioctl(fd, TIOCGEXCL, &on) != 0) on = -1;
  if (fd >= 0) close(fd);
  return on;
}

class PortLock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/run/lock", W_OK) != 0) GTEST_SKIP() << "/run/lock is not writable here";
  }
};

// The lock file's name for a run's port, and whatever is there, removed when the object goes.
// Made after the run, it goes first, while the run's pty (and so the name) is still the test's
// alone: removed any later, it could be a parallel test's file by then.
class LockFileOf {
 public:
  explicit LockFileOf(const ProgramRun& run) : path(lock_file_of(run.line.path())) {}
  ~LockFileOf() { std::remove(path.c_str()); }
  LockFileOf(const LockFileOf&) = delete;
  LockFileOf& operator=(const LockFileOf&) = delete;
  // Writes it as another program would -> its path.
  const std::string& plant(const std::string& content) const {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return path;
  }
  const std::string path;
};

struct WayOut {
  const char* name;
  Program program;
  int status;
  void (*end)(ProgramRun& run);
};

const WayOut ways_out[] = {
    {"ComsendEsc", Program::comsend, 0, [](ProgramRun& run) { run.type("\x1b"); }},
    {"ComrecvEsc", Program::comrecv, 0, [](ProgramRun& run) { run.type("\x1b"); }},
    {"ComsendSigterm", Program::comsend, 128 + SIGTERM, [](ProgramRun& run) { run.child->signal(SIGTERM); }},
    {"ComrecvSigint", Program::comrecv, 128 + SIGINT, [](ProgramRun& run) { run.child->signal(SIGINT); }},
};

class PortLockWayOut : public PortLock, public ::testing::WithParamInterface<WayOut> {};

// While the program runs the port is exclusive and the lock file names it; once it has ended,
// neither is left, whichever way it ended. The line's settings stay as the program set them.
TEST_P(PortLockWayOut, HeldWhileRunningAndLetGoAtTheEnd) {
  const WayOut& way = GetParam();
  ProgramRun run(way.program);
  run.start_on_cleared_screen();
  const LockFileOf lock(run);
  const std::string& file = lock.path;
  EXPECT_EQ(exclusive_flag(run.line.path()), 1);
  EXPECT_EQ(read_file(file), lock_line(run.program_pid()));

  way.end(run);
  run.expect_end(way.status);
  EXPECT_EQ(exclusive_flag(run.line.path()), 0) << "TIOCEXCL left on the port";
  EXPECT_NE(access(file.c_str(), F_OK), 0) << file << " left behind";
  const termios line_now = run.line.settings();
  EXPECT_EQ(cfgetospeed(&line_now), static_cast<speed_t>(B9600));
}

INSTANTIATE_TEST_SUITE_P(Ways, PortLockWayOut, ::testing::ValuesIn(ways_out),
                         [](const auto& p) { return std::string(p.param.name); });

// A failure after the port is open (comsend's keyboard can't be read) lets go of it too.
TEST_F(PortLock, LetGoOnAFailure) {
  ProgramRun run(Program::comsend);
  const int unreadable = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(unreadable, 0);
  run.launch(run.line.path(), unreadable);
  close(unreadable);
  run.expect_end(4);
  EXPECT_EQ(exclusive_flag(run.line.path()), 0) << "TIOCEXCL left on the port";
  EXPECT_NE(access(lock_file_of(run.line.path()).c_str(), F_OK), 0) << "lock file left behind";
}

// A stop (kill -TSTP) keeps the port: exclusive, and the lock file naming the program, so no
// other program takes it meanwhile; after the continue it is the program's as before.
TEST_F(PortLock, HeldWhileStopped) {
  ProgramRun run(Program::comrecv);
  run.as_foreground_job = true;
  run.start_on_cleared_screen();
  const pid_t pid = run.program_pid();
  const LockFileOf lock(run);
  const std::string& file = lock.path;
  ASSERT_TRUE(wait_idle(pid, milliseconds(100), patience));

  kill(pid, SIGTSTP);
  ASSERT_TRUE(wait_state(pid, 'T')) << "not stopped: state " << process_state(pid);
  EXPECT_EQ(exclusive_flag(run.line.path()), 1);
  EXPECT_EQ(read_file(file), lock_line(pid));

  kill(pid, SIGCONT);
  write_all(run.line.master(), "after");
  EXPECT_NE(read_until(run.console.master(), "after", patience).find("after"), std::string::npos);
  EXPECT_EQ(exclusive_flag(run.line.path()), 1);
  EXPECT_EQ(read_file(file), lock_line(pid));
  run.type("\x1b");
  run.expect_end(0);
  EXPECT_EQ(exclusive_flag(run.line.path()), 0);
}

// A program that went by the lock while comrecv was stopped (wrote its own pid over it, or removed
// it and took it) has the port: comrecv, continued, says so and waits for it rather than share
// it, the other program's lock file left as it is; once that program has let go, comrecv goes on.
TEST_F(PortLock, TakenWhileStoppedIsNotSharedButWaitedFor) {
  ProgramRun run(Program::comrecv);
  run.as_foreground_job = true;
  run.start_on_cleared_screen();
  const pid_t pid = run.program_pid();
  ASSERT_TRUE(wait_idle(pid, milliseconds(100), patience));
  kill(pid, SIGTSTP);
  ASSERT_TRUE(wait_state(pid, 'T')) << "not stopped: state " << process_state(pid);

  const LockFileOf lock(run);
  const std::string& file = lock.plant(lock_line(getpid()));
  kill(pid, SIGCONT);
  ASSERT_TRUE(says_on_stderr(*run.child, "while this program was stopped")) << run.child->error_output();
  ASSERT_TRUE(says_on_stderr(*run.child, "waiting for it")) << run.child->error_output();
  write_all(run.line.master(), "not for comrecv");
  EXPECT_EQ(read_quiet(run.console.master(), milliseconds(300)).find("not for"), std::string::npos);
  EXPECT_EQ(read_file(file), lock_line(getpid())) << "the other program's lock file removed";

  std::remove(file.c_str());  // the other program lets go
  ASSERT_TRUE(says_on_stderr(*run.child, "is back", milliseconds(10000))) << run.child->error_output();
  run.type("\x1b");
  run.expect_end(0);
}

// A live process's lock file keeps both programs out, and stays as it was, whether or not that
// process has the device open itself: the test, which holds the line's pty open as minicom would,
// or an idle process that does not.
TEST_F(PortLock, ALiveOwnersLockFileRefusesThePort) {
  const IdleProcess idle;
  for (const pid_t owner : {getpid(), idle.pid()}) {
    for (const Program program : {Program::comsend, Program::comrecv}) {
      ProgramRun run(program);
      const LockFileOf lock(run);
      const std::string& file = lock.plant(lock_line(owner));
      run.launch(run.line.path());
      run.expect_end(2);
      run.expect_one_line_error({"COM1", run.line.path(), "in use", file, std::to_string(owner)});
      EXPECT_EQ(read_file(file), lock_line(owner)) << name_of(program);
      EXPECT_EQ(exclusive_flag(run.line.path()), 0) << name_of(program);
    }
  }
}

struct NotALockFile {
  const char* name;
  const char* kind;  // as the message says it
  bool (*make)(const std::string& path);
};

const NotALockFile not_lock_files[] = {
    {"Fifo", "a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }},
    {"Folder", "a folder", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }},
    {"Link", "a symbolic link", [](const std::string& path) { return symlink("/dev/null", path.c_str()) == 0; }},
    {"Socket", "a socket", support::make_socket_file},
};

class PortLockNotAFile : public PortLock, public ::testing::WithParamInterface<NotALockFile> {};

// Anything at the lock file's path that is not a regular file (any user can put one there: the
// lock folder is everyone's to write) is refused at once with one line naming it, and left as it
// is; a FIFO there kept both programs waiting in open() without end.
TEST_P(PortLockNotAFile, IsRefusedAtOnce) {
  const NotALockFile& thing = GetParam();
  for (const Program program : {Program::comsend, Program::comrecv}) {
    ProgramRun run(program);
    const LockFileOf lock(run);
    const std::string& file = lock.path;
    ASSERT_TRUE(thing.make(file)) << file;
    run.launch(run.line.path());
    run.expect_end(1);
    run.expect_one_line_error({"COM1", run.line.path(), file, thing.kind, "COMLINK_COM1"});
    EXPECT_TRUE(exists(file)) << name_of(program);
    EXPECT_EQ(exclusive_flag(run.line.path()), 0) << name_of(program);
  }
}

INSTANTIATE_TEST_SUITE_P(Things, PortLockNotAFile, ::testing::ValuesIn(not_lock_files),
                         [](const auto& p) { return std::string(p.param.name); });

// A stale lock file, its process gone, is taken over; an empty one may be mid-write and is
// respected, as minicom respects it.
TEST_F(PortLock, AStaleLockFileIsTakenOverAndAnEmptyOneIsNot) {
  {
    ProgramRun run(Program::comrecv);
    const LockFileOf lock(run);
    const std::string& file = lock.plant(lock_line(gone_pid()));
    run.start_on_cleared_screen();
    EXPECT_EQ(read_file(file), lock_line(run.program_pid()));
    run.type("\x1b");
    run.expect_end(0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
  }
  {
    ProgramRun run(Program::comrecv);
    const LockFileOf lock(run);
    const std::string& file = lock.plant("");
    run.launch(run.line.path());
    run.expect_end(2);
    run.expect_one_line_error({"in use", file, "names no process"});
  }
}

}  // namespace
