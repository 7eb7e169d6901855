/*
 * Runs comsend or comrecv as a child process on a pseudo-terminal console and line, and gives
 * tests the means to wait for it, feed it and judge how it ended. A run goes from start through
 * launch to expect_end, which compares the console settings with those saved just before the child
 * was created. The waiting helpers poll the line settings or /proc against a steady-clock deadline
 * and report a timeout in their result. Drain reads a descriptor on its own thread, and a mutex
 * guards the bytes it shares with the test.
 */
#include "tests/reliability/run_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace reliability {

using namespace support;

std::string path_of(Program program) { return program == Program::comsend ? comsend_path() : comrecv_path(); }
const char* name_of(Program program) { return program == Program::comsend ? "comsend" : "comrecv"; }

void ProgramRun::launch(const std::string& com1, int stdin_fd, int stdout_fd, Env extra) {
  before = console.settings();
  Env env{{"COMLINK_COM1", com1}, {"LC_ALL", "C.UTF-8"}};
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> argv{path_of(program_)};
  // Both wrappers go in at the front, so with both set the order is launcher, FOREGROUND_JOB,
  // program.
  if (as_foreground_job) argv.insert(argv.begin(), FOREGROUND_JOB);
  if (!launcher.empty()) argv.insert(argv.begin(), launcher);
  child.emplace(Launch{argv, env, &console, stdin_fd, stdout_fd});
}

// As a foreground job the direct child is the wrapper, so the program's pid is the first entry in
// the wrapper's children list. That list stays empty until the wrapper has forked, hence the
// polling; -1 means no child appeared in time.
pid_t ProgramRun::program_pid() {
  if (!as_foreground_job) return child->pid();
  const std::string children =
      "/proc/" + std::to_string(child->pid()) + "/task/" + std::to_string(child->pid()) + "/children";
  const auto end = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(children);
    pid_t pid = 0;
    if (in >> pid) return pid;
    usleep(2000);
  }
  return -1;
}

std::size_t ProgramRun::type_until_full(char key) { return write_until_full(console.master(), key); }

// One refused write doesn't prove the descriptor full, since a reader may still be making room.
// Full means that nothing was taken for 300 ms, and each accepted byte restarts that clock.
std::size_t write_until_full(int fd, char byte) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string bytes(4096, byte);
  std::size_t written = 0;
  auto last_taken = std::chrono::steady_clock::now();
  constexpr std::size_t most = 16 * 1024 * 1024;  // it would never stop: let the test's check fail
  while (std::chrono::steady_clock::now() - last_taken < milliseconds(300) && written < most) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      last_taken = std::chrono::steady_clock::now();
    } else {
      usleep(10000);
    }
  }
  // O_NONBLOCK belongs to the open file description, so it would otherwise stay on for every later
  // user of this descriptor.
  fcntl(fd, F_SETFL, flags);
  return written;
}

// The 9600 baud setting is the sign that the program has opened its port; a line already at that
// speed would pass at once.
void ProgramRun::start(int stdin_fd, int stdout_fd, Env extra) {
  line.make_raw();
  launch(line.path(), stdin_fd, stdout_fd, std::move(extra));
  ASSERT_TRUE(wait_line_set(line)) << name_of(program_) << " did not set its port: " << child->error_output();
}

// The program must exit by itself even after a signal: for SIGINT a test expects exit status 130
// (128 + 2), and death by the signal fails.
void ProgramRun::expect_end(int status, milliseconds within) {
  ASSERT_TRUE(child.has_value());
  const auto ended = child->wait(within);
  ASSERT_TRUE(ended.has_value()) << name_of(program_) << " still running after " << within.count() << " ms";
  EXPECT_TRUE(WIFEXITED(*ended)) << name_of(program_) << " ended by signal " << WTERMSIG(*ended)
                                 << (WCOREDUMP(*ended) ? " with a core dump" : "");
  EXPECT_EQ(exit_code(*ended), status) << child->error_output();
  EXPECT_TRUE(same_settings(before, console.settings())) << "console settings not restored";
}

void ProgramRun::expect_one_line_error(const std::vector<std::string>& mentions) {
  const std::string text = child->error_output();
  ASSERT_FALSE(text.empty()) << "no message";
  // The first newline must also be the last byte: "a\nb\n" has it at 1, not 3, and fails, as does
  // text with no newline.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "not exactly one line: " << hex(text);
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      ADD_FAILURE() << "control byte " << hex(text.substr(i, 1)) << " at " << i << " in: " << hex(text);
      break;
    }
  }
  EXPECT_EQ(text.rfind(std::string(name_of(program_)) + ": ", 0), 0U) << text;
  for (const auto& m : mentions) EXPECT_NE(text.find(m), std::string::npos) << "no \"" << m << "\" in: " << text;
}

bool wait_line_set(const Pty& pty, milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    const termios t = pty.settings();
    if (cfgetospeed(&t) == B9600) return true;
    usleep(2000);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// The 20 ms poll timeout lets the thread notice stopping_ even when no data comes. The mutex is
// held only while appending, so taken() never waits for a read.
Drain::Drain(int fd)
    : fd_(fd), thread_([this] {
        char buf[8192];
        while (!stopping_) {
          pollfd p{fd_, POLLIN, 0};
          if (poll(&p, 1, 20) != 1) continue;
          const ssize_t n = read(fd_, buf, sizeof buf);
          if (n <= 0) {
            usleep(5000);  // a hung-up or closed end: keep the thread calm until stopped
            continue;
          }
          const std::lock_guard<std::mutex> hold(mutex_);
          taken_.append(buf, static_cast<std::size_t>(n));
        }
      }) {}

Drain::~Drain() { stop(); }

// Can be called again, as the destructor does after an explicit stop: a joined thread is no longer
// joinable.
void Drain::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string Drain::taken() {
  const std::lock_guard<std::mutex> hold(mutex_);
  return taken_;
}

namespace {

// The fields of /proc/<pid>/stat after the command name, which may hold spaces.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  // The name may itself contain ')', so only the last one ends it.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;  // fields[0] is the state (field 3 of the file)
}

}  // namespace

// '?' stands for a process whose stat could not be read, for instance because it is gone.
char process_state(pid_t pid) {
  const auto f = stat_fields(pid);
  return f.empty() ? '?' : f[0][0];
}

long cpu_ticks(pid_t pid) {
  const auto f = stat_fields(pid);
  // Index 0 is field 3, so utime (field 14) is at 11 and stime (field 15) at 12.
  return f.size() < 13 ? -1 : std::stol(f[11]) + std::stol(f[12]);  // utime + stime
}

bool wait_state(pid_t pid, char state, milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (process_state(pid) != state) {
    if (std::chrono::steady_clock::now() > end) return false;
    usleep(2000);
  }
  return true;
}

// Idle means sleeping with an unchanged tick count at every sample for the whole quiet period; any
// other sample restarts it. A process that has vanished returns false early, while a zombie never
// shows 'S' and runs into the timeout.
bool wait_idle(pid_t pid, milliseconds quiet, milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  long last = cpu_ticks(pid);
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    usleep(20000);
    const long now = cpu_ticks(pid);
    if (now < 0) return false;
    if (now != last || process_state(pid) != 'S') {  // using CPU, or waiting for a CPU to run on
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= quiet) {
      return true;
    }
  }
  return false;
}

int bytes_waiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

Scratch::~Scratch() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that can't be opened gives an empty string, just like an empty file.
std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string first_difference(const std::string& got, const std::string& expected) {
  std::size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  if (i == got.size() && i == expected.size()) return {};
  // Starts up to 8 bytes early for context: a difference at offset 20 shows the 24 bytes from
  // offset 12.
  const std::size_t from = i < 8 ? 0 : i - 8;
  std::ostringstream out;
  out << "first difference at offset " << i << " (got " << got.size() << " bytes, expected " << expected.size()
      << "); got ..." << hex(got.substr(std::min(from, got.size()), 24)) << ", expected ..."
      << hex(expected.substr(std::min(from, expected.size()), 24)) << " (from offset " << from << ")";
  return out.str();
}

}  // namespace reliability
