/*
 * Reads what the kernel publishes about a process under /proc and turns single snapshots into
 * conditions a test can wait on. The state and count readers give '?' or -1 for a process that is
 * gone, and the wait functions repeat them through eventually. Idleness rests on context-switch
 * counts, so a count taken before an event is what wait_handled() measures from. The descriptor
 * functions also work the other way round, from a file to the program holding it. Two helpers fork
 * children for tests that need a dead pid or an idle process.
 */
#include "tests/support/proc.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "tests/support/eventually.h"
#include "tests/support/scratch.h"

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

std::string proc(pid_t pid, const std::string& leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// The fields of /proc/<pid>/stat after the command name, which may hold spaces.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string text = read_file(proc(pid, "stat"));
  std::vector<std::string> fields;
  // The name may hold brackets too, so the last one ends it: "12 (a) b) S 1" leaves "S 1".
  const auto close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;  // fields[0] is the state (field 3 of the file)
}

// A count from /proc/<pid>/status, by its key; -1 if the process is gone.
long status_count(pid_t pid, const std::string& key) {
  std::ifstream status(proc(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    // Matching only at the line's start keeps "voluntary_ctxt_switches:" from finding the
    // nonvoluntary line.
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

}  // namespace

char process_state(pid_t pid) {
  const auto f = stat_fields(pid);
  // A child that has ended but is not reaped still has its stat file and gives 'Z', not '?'.
  return f.empty() ? '?' : f[0][0];
}

long cpu_ticks(pid_t pid) {
  const auto f = stat_fields(pid);
  // Index 0 is field 3 of the file, so 11 and 12 are fields 14 and 15.
  return f.size() < 13 ? -1 : std::stol(f[11]) + std::stol(f[12]);  // utime + stime
}

long wake_ups(pid_t pid) { return status_count(pid, "voluntary_ctxt_switches:"); }

long context_switches(pid_t pid) {
  const long voluntary = wake_ups(pid);
  const long forced = status_count(pid, "nonvoluntary_ctxt_switches:");
  return voluntary < 0 || forced < 0 ? -1 : voluntary + forced;
}

long bytes_read(pid_t pid) {
  std::ifstream io(proc(pid, "io"));
  std::string key;
  long value = -1;
  while (io >> key >> value) {
    // rchar counts what read calls returned, from terminals and pipes as well as disk.
    if (key == "rchar:") return value;
  }
  return -1;
}

testing::AssertionResult wait_state(pid_t pid, char state, milliseconds timeout) {
  return eventually(
      [&] {
        const char now = process_state(pid);
        return testing::AssertionResult(now == state) << "state " << now << ", waiting for " << state;
      },
      timeout);
}

testing::AssertionResult wait_idle(pid_t pid, milliseconds quiet, milliseconds timeout) {
  // A process that wakes many times a second may use less than a clock tick between two looks,
  // so CPU time can't tell it from one that sleeps; every wake-up is a context switch, though.
  long last = context_switches(pid);
  auto since = Clock::now();
  return eventually(
      [&] {
        const long now = context_switches(pid);
        const char state = process_state(pid);
        // A busy process can run through several looks without a switch, so the count alone would
        // take it for asleep.
        if (now != last || state != 'S') {  // woken since, or running, or waiting for a CPU, or gone
          last = now;
          since = Clock::now();
        }
        // With a quiet of 0 the time test passes at once; the count test still fails a process
        // that is gone.
        return testing::AssertionResult(now >= 0 && Clock::now() - since >= quiet)
               << "state " << state << ", " << now << " context switches, the last "
               << std::chrono::duration_cast<milliseconds>(Clock::now() - since).count() << " ms before";
      },
      timeout);
}

// Take switches before causing the event; taken after, it may already include the wake-up, and the
// first wait runs out.
testing::AssertionResult wait_handled(pid_t pid, long switches, milliseconds quiet, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  const auto woken = eventually(
      [&] {
        const long now = context_switches(pid);
        return testing::AssertionResult(now != switches) << "not woken: still " << now << " context switches";
      },
      timeout);
  if (!woken) return woken;
  // Both waits share one deadline: of 5000 ms, a wake-up after 1200 leaves about 3800 for falling
  // idle.
  return wait_idle(pid, quiet, std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(end - Clock::now())));
}

pid_t first_child(pid_t pid, milliseconds timeout) {
  const std::string children = proc(pid, "task/" + std::to_string(pid) + "/children");
  pid_t child = -1;
  eventually(
      [&] {
        // Opened anew at each look, since a stream that has hit the end would not see a later
        // child.
        std::ifstream in(children);
        return static_cast<bool>(in >> child);
      },
      timeout);
  return child > 0 ? child : -1;
}

std::vector<Descriptor> open_descriptors(pid_t pid) {
  std::vector<Descriptor> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(proc(pid, "fd"), ignored)) {
    const std::string fd = entry.path().filename();
    // A descriptor closed during the walk gets an empty target instead of an exception.
    Descriptor d{std::stoi(fd), std::filesystem::read_symlink(entry.path(), ignored).string(), -1};
    std::ifstream info(proc(pid, "fdinfo/" + fd));
    for (std::string key; info >> key;) {
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        // The flags are octal: "0100002" is 32770, whose low two bits are 2, O_RDWR.
        d.flags = std::stol(octal, nullptr, 8);
      }
    }
    found.push_back(d);
  }
  return found;
}

bool has_open(pid_t pid, const std::string& path) {
  std::error_code ignored;
  const auto target = std::filesystem::canonical(path, ignored);
  // A path that does not resolve matches nothing.
  if (target.empty()) return false;
  const auto all = open_descriptors(pid);
  return std::any_of(all.begin(), all.end(), [&](const Descriptor& d) { return d.target == target.string(); });
}

pid_t program_with_open(const std::string& program, const std::string& path) {
  std::error_code ignored;
  const auto wanted = std::filesystem::canonical(program, ignored);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // One link read rules out other programs before has_open() walks all their descriptors.
    if (std::filesystem::read_symlink(entry.path() / "exe", ignored) != wanted) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (has_open(pid, path)) return pid;
  }
  return -1;
}

pid_t gone_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  // Until reaped, the child is a zombie and its pid still exists.
  waitpid(child, nullptr, 0);
  return child;
}

IdleProcess::IdleProcess() : pid_(fork()) {
  if (pid_ == 0) {
    close_range(0, ~0U, 0);
    pause();
    // _exit skips the exit handlers and buffered output inherited from the test.
    _exit(0);
  }
}

IdleProcess::~IdleProcess() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace support
