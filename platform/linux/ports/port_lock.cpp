#include "platform/linux/ports/port_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/process/descriptor.h"

namespace platform {
namespace {

// What a thing that is not a regular file is, for the message that refuses it.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

LockFinding not_a_file(mode_t mode) { return {LockState::not_a_file, 0, kind_of(mode)}; }

// The pid in a lock file's text: ASCII digits, spaces before them -> 0 if there are none or they
// say 0, -1 if they can't be any process's (too many digits, or too large).
long pid_in(const char* text) {
  while (*text == ' ') ++text;
  long pid = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (++digits > 10) return -1;
    pid = pid * 10 + (*text - '0');
  }
  if (digits == 0 || pid == 0) return 0;
  return pid <= INT_MAX ? pid : -1;
}

// Whether the process exists: kill answers for it, or says it is not ours to signal.
bool exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

LockPath lock_path_for(const char* device, const char* folder) {
  // Neither is cleared: only what realpath and the join below write is read (a page of stack each).
  LockPath path;
  std::array<char, PATH_MAX> real;
  const char* name = realpath(device, real.data()) != nullptr ? real.data() : device;
  const char* slash = std::strrchr(name, '/');
  if (slash != nullptr) name = slash + 1;
  // Joined by hand: snprintf would bring in printf's whole machinery for this and the pid below.
  constexpr std::string_view lock_prefix = "/LCK..";
  const std::size_t folder_size = std::strlen(folder);
  const std::size_t name_size = std::strlen(name);
  if (*name == '\0' || folder_size + lock_prefix.size() + name_size >= path.size()) {
    path[0] = '\0';
    return path;
  }
  char* out = path.data();
  out = std::copy_n(folder, folder_size, out);
  out = std::copy_n(lock_prefix.data(), lock_prefix.size(), out);
  std::copy_n(name, name_size + 1, out);  // with its NUL
  return path;
}

// Every call here is async-signal-safe, so the release can ask it from a signal handler.
LockFinding inspect_lock(const char* path) {
  // Looked at before it is opened, so a device is never opened and a FIFO never waited on; the
  // open itself can't wait or follow a link either, and what it opened is checked again.
  struct stat info {};
  if (lstat(path, &info) != 0) return {errno == ENOENT ? LockState::absent : LockState::unreadable};
  if (!S_ISREG(info.st_mode)) return not_a_file(info.st_mode);
  Descriptor file(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file && errno == ENOENT) return {LockState::absent};
  if (!file && errno == ELOOP) return not_a_file(S_IFLNK);
  if (!file) return {LockState::unreadable};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return not_a_file(info.st_mode);
  std::array<char, 32> text{};
  const ssize_t n = read(file.get(), text.data(), text.size() - 1);
  file.reset();
  if (n < 0) return {LockState::unreadable};
  const long pid = pid_in(text.data());
  if (pid == 0) return {LockState::no_pid};
  if (pid < 0) return {LockState::stale, 0};
  const auto owner = static_cast<pid_t>(pid);
  if (owner == getpid()) return {LockState::taken, owner};
  return {exists(owner) ? LockState::held : LockState::stale, owner};
}

LockFinding take_lock(const char* path) {
  // A stale file is removed and the file made again; another program may do the same meanwhile,
  // and then the one whose O_EXCL create wins holds it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Descriptor file(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (file) {
      // The pid right-aligned in ten columns and a newline, as every UUCP locker writes it.
      std::array<char, 11> line{};
      line.fill(' ');
      line[10] = '\n';
      std::size_t at = 10;
      for (unsigned long pid = static_cast<unsigned long>(getpid()); pid != 0 && at > 0; pid /= 10) {
        line[--at] = static_cast<char>('0' + pid % 10);
      }
      const auto n = static_cast<ssize_t>(line.size());
      const bool written = write(file.get(), line.data(), line.size()) == n;
      file.reset();
      if (!written) {
        unlink(path);
        return {LockState::not_made};
      }
      return {LockState::taken, getpid()};
    }
    if (errno != EEXIST) return {LockState::not_made};
    const LockFinding found = inspect_lock(path);
    if (found.state == LockState::absent) continue;
    if (found.state != LockState::stale) return found;
    if (unlink(path) != 0 && errno != ENOENT) return {LockState::not_made};  // a stale file not ours to remove
  }
  return {LockState::not_made};
}

void release_lock(const char* path) noexcept {
  const int saved_errno = errno;
  // Only a file that still names this process: one another program has put there is its own.
  if (path[0] != '\0' && inspect_lock(path).state == LockState::taken) unlink(path);
  errno = saved_errno;
}

}  // namespace platform
