#include "tests/support/pty_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/eventually.h"
#include "tests/support/scratch.h"

namespace support {
namespace {

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

long left_ms(std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()).count();
  return left > 0 ? left : 0;
}

// One read with a time limit; empty on time-out, end of file or error.
std::string read_some(int fd, long timeout_ms, bool& closed) {
  pollfd p{fd, POLLIN, 0};
  closed = false;
  if (poll(&p, 1, static_cast<int>(timeout_ms)) <= 0) return {};
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) {
    closed = true;
    return {};
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) die("posix_openpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) die("ptsname_r");
  path_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) die("open " + path_);
}

Pty::~Pty() {
  if (slave_ >= 0) close(slave_);
  close_master();
}

termios Pty::settings() const {
  termios t{};
  if (tcgetattr(master_, &t) != 0) die("tcgetattr");
  return t;
}

void Pty::make_raw() {
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
}

void Pty::set_size(int rows, int columns) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &ws);
}

std::size_t Pty::unread() const {
  int n = 0;
  if (ioctl(slave_, FIONREAD, &n) != 0) die("FIONREAD");
  return static_cast<std::size_t>(n);
}

std::string Pty::rest_of_output(milliseconds timeout) const {
  static constexpr std::string_view mark = "~end-of-output~";  // nothing output processing changes
  const int flags = fcntl(slave_, F_GETFL);
  fcntl(slave_, F_SETFL, flags | O_NONBLOCK);  // output stopped (Ctrl-S) must not hold the test
  const bool marked = write(slave_, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size());
  fcntl(slave_, F_SETFL, flags);
  if (!marked) return read_quiet(master_, milliseconds(300), timeout);
  std::string got = read_until(master_, mark, timeout);
  const auto at = got.find(mark);
  if (at != std::string::npos) got.erase(at, mark.size());
  return got;
}

void Pty::close_master() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

void end_with_the_test(pid_t test) {
  // After any change of user, which clears the setting. A test killed by its time limit takes
  // what it started with it, so no program or server outlives the run.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != test) _exit(125);  // the test had already gone
}

namespace {

// The child's side of the fork: its own session, the console as its controlling terminal, the
// standard descriptors as asked, then the program.
[[noreturn]] void run_child(const Launch& launch, int err_write, pid_t test) {
  setsid();
  int console = -1;
  if (launch.console != nullptr) {
    console = open(launch.console->path().c_str(), O_RDWR);  // the first tty a session leader opens is its own
    ioctl(console, TIOCSCTTY, 0);
  }
  const int in = launch.stdin_fd >= 0 ? launch.stdin_fd : console;
  const int out = launch.stdout_fd >= 0 ? launch.stdout_fd : console;
  const int err = launch.stderr_fd >= 0 ? launch.stderr_fd : launch.capture_stderr ? err_write : console;
  if (in >= 0) dup2(in, 0);
  if (out >= 0) dup2(out, 1);
  if (err >= 0) dup2(err, 2);
  if (in < 0) close(0);
  if (console > 2) close(console);
  for (const auto& [key, value] : launch.env) setenv(key.c_str(), value.c_str(), 1);
  if (launch.as_nobody && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
    _exit(126);
  }
  end_with_the_test(test);
  std::vector<char*> args;
  for (const auto& a : launch.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

Child::Child(const Launch& launch) {
  bool names_port = false;
  for (const auto& [key, value] : launch.env) names_port = names_port || key == "COMLINK_COM1";
  if (!names_port) throw std::logic_error("a launch must set COMLINK_COM1, so no real port is ever opened");

  int err_pipe[2] = {-1, -1};
  if (launch.capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) die("pipe2");
  const pid_t test = getpid();
  pid_ = fork();
  if (pid_ < 0) die("fork");
  if (pid_ == 0) run_child(launch, err_pipe[1], test);
  if (launch.capture_stderr) {
    close(err_pipe[1]);
    stderr_read_ = err_pipe[0];
  }
}

namespace {

// A program killed outright leaves its port's lock file (/run/lock/LCK..N for the test's
// /dev/pts/N) behind, as after a crash. Once its pid is reused, a later run on a pty of the same
// number would take the file for a live owner's: the files naming the killed child go with it.
void remove_lock_files_of(pid_t pid) {
  DIR* folder = opendir("/run/lock");
  if (folder == nullptr) return;
  char line[16];
  std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(pid));
  while (const dirent* entry = readdir(folder)) {
    const std::string path = std::string("/run/lock/") + entry->d_name;
    // Only regular files are read: a FIFO there (a test's, or anyone's) would keep the read waiting.
    struct stat info {};
    if (std::strncmp(entry->d_name, "LCK..", 5) != 0 || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    if (read_file(path) == line) unlink(path.c_str());
  }
  closedir(folder);
}

}  // namespace

Child::~Child() {
  if (running()) {
    kill(pid_, SIGKILL);
    wait(milliseconds(5000));
    remove_lock_files_of(pid_);
  }
  if (stderr_read_ >= 0) close(stderr_read_);
}

std::optional<int> Child::wait(milliseconds timeout) {
  eventually(
      [&] {
        if (status_) return true;
        int status = 0;
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) status_ = status;
        return got != 0;  // ended, or not ours to wait for: no use looking again
      },
      timeout);
  return status_;
}

bool Child::running() { return !wait(milliseconds(0)).has_value(); }

void Child::signal(int signo) const { kill(pid_, signo); }

std::string Child::error_output() {
  if (stderr_read_ < 0) return stderr_;
  for (;;) {
    bool closed = false;
    const std::string got = read_some(stderr_read_, running() ? 200 : 50, closed);
    stderr_ += got;
    if (got.empty()) break;
  }
  return stderr_;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

Launch without_port(std::vector<std::string> argv, Env env) {
  env.emplace_back("COMLINK_COM1", "");
  return Launch{std::move(argv), std::move(env)};
}

Finished run_to_end(Launch launch, milliseconds timeout) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) die("pipe2");
  launch.stdout_fd = out[1];
  Child child(launch);
  close(out[1]);
  Finished finished;
  const auto ended = child.wait(timeout);
  if (ended) finished.status = exit_code(*ended);
  finished.out = read_quiet(out[0], milliseconds(100), milliseconds(1000));
  finished.err = child.error_output();
  close(out[0]);
  return finished;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // To a socket whose peer has gone, SIGPIPE would end the test process before any clean-up
    // (servers it started, its scratch folders); without it the write fails and throws.
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) die("write");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_count(int fd, std::size_t count, milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string got;
  bool closed = false;
  while (got.size() < count && !closed && left_ms(end) > 0) got += read_some(fd, left_ms(end), closed);
  return got;
}

std::string read_until(int fd, std::string_view needle, milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string got;
  bool closed = false;
  while (got.find(needle) == std::string::npos && !closed && left_ms(end) > 0)
    got += read_some(fd, left_ms(end), closed);
  return got;
}

std::string read_quiet(int fd, milliseconds quiet, milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string got;
  bool closed = false;
  while (!closed && left_ms(end) > 0) {
    const std::string more = read_some(fd, std::min<long>(quiet.count(), left_ms(end)), closed);
    if (more.empty()) break;
    got += more;
  }
  return got;
}

int bytes_waiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

testing::AssertionResult wait_untaken(int fd, milliseconds quiet, milliseconds timeout) {
  int last = bytes_waiting(fd);
  auto since = std::chrono::steady_clock::now();
  return eventually(
      [&] {
        const int now = bytes_waiting(fd);
        if (now != last || now <= 0) {
          last = now;
          since = std::chrono::steady_clock::now();
        }
        return testing::AssertionResult(now > 0 && std::chrono::steady_clock::now() - since >= quiet)
               << now << " bytes waiting, the count last changed "
               << std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - since).count()
               << " ms before";
      },
      timeout);
}

std::string comsend_path() { return COMLINK_COMSEND; }
std::string comrecv_path() { return COMLINK_COMRECV; }

}  // namespace support
