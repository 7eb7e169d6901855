#include "platform/linux/ports/system_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utmpx.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/process/descriptor.h"
#include "platform/linux/process/printable.h"

namespace platform {
namespace {

// A small file's text, NUL-terminated -> its length, 0 if it can't be read. Never waits: the
// list may be any file a test names.
template <std::size_t N>
std::size_t read_small_file(const char* path, std::array<char, N>& text) {
  const Descriptor file(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return 0;
  std::size_t size = 0;
  ssize_t n = 0;
  while (size < N - 1 && (n = ::read(file.get(), text.data() + size, N - 1 - size)) > 0) {
    size += static_cast<std::size_t>(n);
  }
  text[size] = '\0';
  return size;
}

// The decimal number at p, spaces before it -> false if there is none; p moves past it.
bool take_number(const char*& p, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(p, &end, 10);
  if (end == p || errno != 0) return false;
  p = end;
  return true;
}

// Whether a line of the console list names the device: its last word is "major:minor".
bool lists(const char* line, const char* end, dev_t device) {
  const char* p = end;
  while (p > line && p[-1] != ' ' && p[-1] != '\t') --p;
  long major_number = 0;
  long minor_number = 0;
  if (!take_number(p, major_number) || *p++ != ':' || !take_number(p, minor_number) || p != end) return false;
  return major(device) == static_cast<unsigned long>(major_number) &&
         minor(device) == static_cast<unsigned long>(minor_number);
}

bool is_a_console(dev_t device, const char* consoles_list) {
  std::array<char, 4096> text;  // not cleared: read_small_file ends what it read with a NUL
  const std::size_t size = read_small_file(consoles_list, text);
  const char* line = text.data();
  const char* const stop = text.data() + size;
  while (line < stop) {
    const char* end = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(stop - line)));
    if (end == nullptr) end = stop;
    if (lists(line, end, device)) return true;
    line = end + 1;
  }
  return false;
}

// The login's process, named by its command (/proc/PID/comm), else by what the record says.
SystemUse login_of(pid_t pid, std::string_view recorded_name) {
  SystemUse use;
  use.kind = SystemUse::login;
  use.pid = pid;
  std::array<char, 64> command{};
  std::size_t size = read_small_file((Text("/proc/") + number(pid) + "/comm").c_str(), command);
  if (size > 0 && command[size - 1] == '\n') --size;
  use.name = printable(size > 0 ? std::string_view(command.data(), size) : recorded_name);
  return use;
}

// Whether a login record is a live login on the device: a getty waiting on the line or a user
// logged in on it, its process alive and outside this program's session.
bool records_login_on(const utmpx& record, dev_t device, pid_t own_session) {
  if (record.ut_type != LOGIN_PROCESS && record.ut_type != USER_PROCESS) return false;
  if (record.ut_pid <= 0 || record.ut_line[0] == '\0') return false;
  const std::string_view dev_prefix = "/dev/";
  std::string_view line(record.ut_line, strnlen(record.ut_line, sizeof record.ut_line));
  if (line.size() >= dev_prefix.size() && std::memcmp(line.data(), dev_prefix.data(), dev_prefix.size()) == 0) {
    line.remove_prefix(dev_prefix.size());
  }
  struct stat node {};
  if (stat((Text("/dev/") + line).c_str(), &node) != 0 || !S_ISCHR(node.st_mode) || node.st_rdev != device)
    return false;
  if (kill(record.ut_pid, 0) != 0 && errno == ESRCH) return false;  // a record left by a login that ended
  return getsid(record.ut_pid) != own_session;
}

// The login records' answer; false if there are none to read (no file, or it can't be opened).
bool recorded_login(dev_t device, const char* logins, SystemUse& use) {
  const int fd = open(logins, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const pid_t own_session = getsid(0);
  std::array<utmpx, 8> records{};
  std::size_t held = 0;  // bytes of records read and not yet looked at
  ssize_t n = 0;
  while ((n = ::read(fd, reinterpret_cast<char*>(records.data()) + held, sizeof records - held)) > 0) {
    held += static_cast<std::size_t>(n);
    const std::size_t whole = held / sizeof(utmpx);
    for (std::size_t i = 0; i < whole; ++i) {
      if (records_login_on(records[i], device, own_session)) {
        close(fd);
        const utmpx& found = records[i];
        use = login_of(found.ut_pid, std::string_view(found.ut_user, strnlen(found.ut_user, sizeof found.ut_user)));
        return true;
      }
    }
    held -= whole * sizeof(utmpx);
    std::memmove(records.data(), records.data() + whole, held);
  }
  close(fd);
  return true;
}

// A pty's slaves span majors 136 to 143.
bool is_pty(dev_t device) { return major(device) >= 136 && major(device) <= 143; }

// A process, other than this program's own session, whose controlling terminal is the device.
SystemUse login_on(dev_t device) {
  SystemUse use;
  const pid_t own_session = getsid(0);
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return use;
  while (const dirent* entry = readdir(processes)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::array<char, sizeof entry->d_name + 16> path{};
    std::snprintf(path.data(), path.size(), "/proc/%s/stat", entry->d_name);
    std::array<char, 1024> stat{};
    if (read_small_file(path.data(), stat) == 0) continue;
    // pid (name) state ppid pgrp session tty_nr ...: the name may hold spaces and parentheses.
    const char* open_paren = std::strchr(stat.data(), '(');
    const char* close_paren = std::strrchr(stat.data(), ')');
    if (open_paren == nullptr || close_paren == nullptr || close_paren < open_paren) continue;
    const char* p = close_paren + 1;
    while (*p == ' ') ++p;
    if (*p == '\0') continue;
    ++p;  // the state letter
    long parent = 0;
    long group = 0;
    long session = 0;
    long tty_number = 0;
    if (!take_number(p, parent) || !take_number(p, group) || !take_number(p, session) || !take_number(p, tty_number)) {
      continue;
    }
    // tty_nr: the minor in bits 31-20 and 7-0, the major in bits 15-8.
    const auto tty = static_cast<unsigned long>(tty_number) & 0xffffffffUL;
    const unsigned long tty_major = (tty >> 8) & 0xfffUL;
    const unsigned long tty_minor = (tty & 0xffUL) | ((tty >> 12) & 0xfff00UL);
    if (tty == 0 || tty_major != major(device) || tty_minor != minor(device) || session == own_session) continue;
    const char* name = entry->d_name;
    long pid = 0;
    if (!take_number(name, pid)) continue;
    use.pid = static_cast<pid_t>(pid);
    use.kind = SystemUse::login;
    use.name = printable(std::string_view(open_paren + 1, static_cast<std::size_t>(close_paren - open_paren - 1)));
    break;
  }
  closedir(processes);
  return use;
}

}  // namespace

SystemUse system_use(dev_t device, const SystemRecords& records, bool named) {
  SystemUse use;
  if (is_a_console(device, records.consoles)) {
    use.kind = SystemUse::kernel_console;
    return use;
  }
  if (recorded_login(device, records.logins, use)) return use;
  if (named && is_pty(device)) return use;
  return login_on(device);
}

Text describe(const SystemUse& use) {
  if (use.kind == SystemUse::kernel_console) return "the system console (listed in /proc/consoles)";
  return Text("a terminal with a login on it (") + use.name + ", process " + number(use.pid) + ")";
}

}  // namespace platform
