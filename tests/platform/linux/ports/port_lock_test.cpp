// The UUCP lock file on a scratch folder: its name, what is found there, taking it and letting
// it go. Stale only when its process no longer exists; anything there that is not a regular
// file is refused without being opened for long or waited on.
#include "platform/linux/ports/port_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/proc.h"
#include "tests/support/scratch.h"

namespace {

using platform::LockState;
using support::Scratch;

std::string lock_line(long pid) {
  char line[16];
  std::snprintf(line, sizeof line, "%10ld\n", pid);
  return line;
}

void write_file(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

TEST(PortLockFile, IsNamedAfterTheDevicesOwnNameInTheFolder) {
  const Scratch scratch;
  ASSERT_EQ(symlink("/dev/null", (scratch / "by-id-link").c_str()), 0);
  EXPECT_EQ(std::string(platform::lock_path_for((scratch / "by-id-link").c_str(), "/locks").data()),
            "/locks/LCK..null");
  EXPECT_EQ(std::string(platform::lock_path_for("/dev/ttyUSB7", "/locks").data()), "/locks/LCK..ttyUSB7")
      << "a device that is not there is named as given";
  const std::string long_folder(platform::lock_path_capacity, 'f');
  EXPECT_EQ(platform::lock_path_for("/dev/ttyS0", long_folder.c_str())[0], '\0') << "does not fit";
}

TEST(PortLockFile, TakenWhenAbsentAndLetGoOf) {
  const Scratch scratch;
  const std::string file = scratch / "LCK..ttyS9";
  EXPECT_EQ(platform::inspect_lock(file.c_str()).state, LockState::absent);
  const platform::LockFinding taken = platform::take_lock(file.c_str());
  EXPECT_EQ(taken.state, LockState::taken);
  EXPECT_EQ(taken.owner, getpid());
  EXPECT_EQ(support::read_file(file), lock_line(getpid()));
  EXPECT_EQ(platform::inspect_lock(file.c_str()).state, LockState::taken);
  platform::release_lock(file.c_str());
  EXPECT_FALSE(support::exists(file));
}

// What a lock file's text says, and what taking it then does: only a file whose process no longer
// exists is taken over; a living process's is kept whether or not it has the device open.
TEST(PortLockFile, StaleOnlyWhenItsProcessIsGone) {
  const support::IdleProcess idle;  // alive, holds no device
  const struct {
    const char* name;
    std::string text;
    LockState found;
    LockState after_take;
  } cases[] = {
      {"an idle living process", lock_line(idle.pid()), LockState::held, LockState::held},
      {"pid 1, not ours to signal or not", lock_line(1), LockState::held, LockState::held},
      {"a process that is gone", lock_line(support::gone_pid()), LockState::stale, LockState::taken},
      {"a pid no process can have", "99999999999\n", LockState::stale, LockState::taken},
      {"this process", lock_line(getpid()), LockState::taken, LockState::taken},
      {"no pid yet", "", LockState::no_pid, LockState::no_pid},
      {"no digits", "   abc\n", LockState::no_pid, LockState::no_pid},
      {"pid 0", lock_line(0), LockState::no_pid, LockState::no_pid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Scratch scratch;
    const std::string file = scratch / "LCK..ttyS9";
    write_file(file, c.text);
    EXPECT_EQ(platform::inspect_lock(file.c_str()).state, c.found);
    EXPECT_EQ(platform::take_lock(file.c_str()).state, c.after_take);
    EXPECT_EQ(support::read_file(file), c.after_take == LockState::taken ? lock_line(getpid()) : c.text);
  }
}

TEST(PortLockFile, TheLivingOwnerIsNamed) {
  const support::IdleProcess idle;
  const Scratch scratch;
  const std::string file = scratch / "LCK..ttyS9";
  write_file(file, lock_line(idle.pid()));
  EXPECT_EQ(platform::take_lock(file.c_str()).owner, idle.pid());
}

// Another program's file, written over ours, stays when this one lets go.
TEST(PortLockFile, LettingGoLeavesAnotherProgramsFile) {
  const support::IdleProcess idle;
  const Scratch scratch;
  const std::string file = scratch / "LCK..ttyS9";
  ASSERT_EQ(platform::take_lock(file.c_str()).state, LockState::taken);
  write_file(file, lock_line(idle.pid()));
  platform::release_lock(file.c_str());
  EXPECT_EQ(support::read_file(file), lock_line(idle.pid()));
}

TEST(PortLockFile, NotMadeWithoutAFolder) {
  const Scratch scratch;
  const std::string file = scratch / "no-such-folder/LCK..ttyS9";
  EXPECT_EQ(platform::take_lock(file.c_str()).state, LockState::not_made);
}

// A FIFO nobody writes to would keep a plain open() or read() waiting without end: each kind is
// found out at once (the test's own time limit is the bound) and left as it is.
TEST(PortLockFile, AnythingButARegularFileIsRefused) {
  const struct {
    const char* what;
    bool (*make)(const std::string& path);
  } cases[] = {
      {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }},
      {"a folder", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }},
      {"a symbolic link", [](const std::string& path) { return symlink("/dev/null", path.c_str()) == 0; }},
      {"a symbolic link", [](const std::string& path) { return symlink("no-such-file", path.c_str()) == 0; }},
      {"a socket", support::make_socket_file},
      {"a device", [](const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Scratch scratch;
    const std::string file = scratch / "LCK..ttyS9";
    if (!c.make(file)) {
      ASSERT_STREQ(c.what, "a device") << "could not make it";
      continue;  // mknod needs root
    }
    for (const platform::LockFinding found :
         {platform::inspect_lock(file.c_str()), platform::take_lock(file.c_str())}) {
      EXPECT_EQ(found.state, LockState::not_a_file);
      EXPECT_STREQ(found.what, c.what);
    }
    platform::release_lock(file.c_str());
    EXPECT_TRUE(support::exists(file));
  }
}

}  // namespace
