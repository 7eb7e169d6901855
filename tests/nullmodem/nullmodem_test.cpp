// nullmodem, the real program: the test opens both ends as the programs would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/cable.h"
#include "tests/support/eventually.h"
#include "tests/support/proc.h"
#include "tests/support/scratch.h"
#include "tests/support/signal_cases.h"

namespace {

using namespace support;
using Clock = std::chrono::steady_clock;

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

class Nullmodem : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args = {}) {
    cable.emplace(std::move(args));
    a_name = cable->end_a();
    b_name = cable->end_b();
  }

  // All the cable has said on standard error, once it has said `line` one more time (or the
  // patience has run out), and it has been quiet for a moment after.
  std::string said_once_more(const std::string& line) {
    const auto count = [&](const std::string& text) {
      std::size_t n = 0;
      for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
      return n;
    };
    const std::size_t before = count(said_);
    eventually(
        [&] {
          said_ = cable->process().error_output();
          return count(said_) > before;
        },
        patience);
    return said_;
  }

  std::optional<Cable> cable;
  std::string a_name;
  std::string b_name;

 private:
  std::string said_;
};

TEST_F(Nullmodem, CarriesEveryByteValueBothWaysUnchanged) {
  start();
  EndOpener a(a_name);
  EndOpener b(b_name);
  const std::string forward = all_byte_values();
  const std::string backward(forward.rbegin(), forward.rend());
  a.send(forward);
  b.send(backward);
  EXPECT_EQ(hex(b.receive(256)), hex(forward));
  EXPECT_EQ(hex(a.receive(256)), hex(backward));
}

TEST_F(Nullmodem, MadeNamesAreLinksToPtysInAFreshFolder) {
  start();
  EXPECT_EQ(parent_of(a_name), parent_of(b_name));
  for (const auto& name : {a_name, b_name}) {
    char target[256] = {};
    ASSERT_GT(readlink(name.c_str(), target, sizeof target - 1), 0) << name;
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0U) << target;
  }
}

// Only the speed and the stop bits: a Linux pty takes no other data bits and no parity.
struct PaceCase {
  const char* name;
  speed_t speed;
  tcflag_t framing;
  double bytes_per_second;  // speed / (start + data + parity + stop bits)
};

class NullmodemPace : public Nullmodem, public ::testing::WithParamInterface<PaceCase> {};

// About a second of traffic: the time from the first bytes to the last is what the speed and
// framing of the sending end say, within 10%. The cable delivers a few bytes at a time, so the
// clock starts when the first of them are read.
TEST_P(NullmodemPace, DeliversAtTheSendingEndsSpeed) {
  start();
  const PaceCase& c = GetParam();
  EndOpener a(a_name, c.speed, c.framing);
  EndOpener b(b_name, c.speed, c.framing);
  const auto count = static_cast<std::size_t>(c.bytes_per_second) + 1;
  a.send(std::string(count, 'p'));

  const std::string first_bytes = b.receive(1);
  const auto first = Clock::now();
  ASSERT_FALSE(first_bytes.empty());
  const std::string rest = b.receive(count - first_bytes.size(), milliseconds(10000));
  const auto last = Clock::now();
  ASSERT_EQ(first_bytes.size() + rest.size(), count);
  const double seconds = std::chrono::duration<double>(last - first).count();
  const double expected = static_cast<double>(rest.size()) / c.bytes_per_second;
  EXPECT_NEAR(seconds, expected, expected * 0.10) << rest.size() << " bytes after the first " << first_bytes.size();
}

INSTANTIATE_TEST_SUITE_P(Settings, NullmodemPace,
                         ::testing::Values(PaceCase{"Baud9600_8N1", B9600, CS8, 960.0},
                                           PaceCase{"Baud2400_8N2", B2400, CS8 | CSTOPB, 2400.0 / 11},
                                           PaceCase{"Baud300_8N1", B300, CS8, 30.0}),
                         [](const auto& p) { return std::string(p.param.name); });

// As a real receiver has a byte only once its stop bit is in: on an idle line the first byte
// arrives one character time after it was written, the next one more after that. (Only the
// least time is checked; a loaded machine may add to it.)
TEST_F(Nullmodem, EachByteTakesItsCharacterTimeOnAnIdleLineToo) {
  start();
  EndOpener a(a_name, B300);
  EndOpener b(b_name, B300);
  const auto character = std::chrono::microseconds(33'333);  // 10 bits at 300 baud
  const auto sent = Clock::now();
  a.send("ab");
  EXPECT_EQ(b.receive(1), "a");
  EXPECT_GE(Clock::now() - sent, character);
  EXPECT_EQ(b.receive(1), "b");
  EXPECT_GE(Clock::now() - sent, character * 2);
}

// A writer far faster than the line fills its pty and has to wait there; nothing is dropped.
TEST_F(Nullmodem, HoldsBackAFastWriterWithoutDroppingBytes) {
  start();
  EndOpener a(a_name, B230400);
  EndOpener b(b_name, B230400);
  std::string data;
  for (int i = 0; data.size() < 40000; ++i) data += std::to_string(i) + ',';
  fcntl(a.fd(), F_SETFL, fcntl(a.fd(), F_GETFL) | O_NONBLOCK);

  std::size_t written = 0;
  bool writer_waited = false;
  std::string got;
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (got.size() < data.size() && Clock::now() < give_up) {
    if (written < data.size()) {
      const ssize_t n = write(a.fd(), data.data() + written, data.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno == EAGAIN) writer_waited = true;
    }
    got += b.receive(1, milliseconds(50));
    got += read_quiet(b.fd(), milliseconds(0), milliseconds(1));
  }
  EXPECT_TRUE(writer_waited) << "all " << data.size() << " bytes were taken at once";
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes changed or out of order";
}

TEST_F(Nullmodem, FastOptionDoesNotPace) {
  start({"--fast"});
  EndOpener a(a_name);
  EndOpener b(b_name);
  const std::string ten_seconds_at_9600(9600, 'f');
  const auto started = Clock::now();
  std::thread writer([&] { a.send(ten_seconds_at_9600); });
  const std::string got = b.receive(9600, milliseconds(4000));
  writer.join();
  EXPECT_EQ(got.size(), 9600U);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
}

TEST_F(Nullmodem, SaysOnceWhenTheEndsSettingsDifferAndWhenTheyAgreeAgain) {
  start();
  EndOpener a(a_name);
  EndOpener b(b_name);
  EXPECT_EQ(cable->process().error_output(), "");
  b.set(B1200, CS8 | CSTOPB);
  const std::string differ = "nullmodem: line settings differ: " + a_name + " 9600 8N1, " + b_name + " 1200 8N2\n";
  EXPECT_EQ(said_once_more(differ), differ);
  a.set(B1200, CS8 | CSTOPB);
  const std::string agree = "nullmodem: line settings agree again: 1200 8N2 at both ends\n";
  EXPECT_EQ(said_once_more(agree), differ + agree);
}

class NullmodemEnd : public Nullmodem, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(NullmodemEnd, OnASignalRemovesItsLinksAndExitsZero) {
  const Scratch scratch;
  const std::string& dir = scratch.path();
  start({dir + "/one", dir + "/two"});
  EXPECT_EQ(a_name, dir + "/one");
  EndOpener a(a_name);  // a program still on an end does not hold the cable up
  cable->process().signal(GetParam().signo);
  const auto ended = cable->process().wait(patience);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 0) << cable->process().error_output();
  EXPECT_FALSE(exists(dir + "/one"));
  EXPECT_FALSE(exists(dir + "/two"));
}

INSTANTIATE_TEST_SUITE_P(Signals, NullmodemEnd,
                         ::testing::Values(SignalCase{"Int", SIGINT}, SignalCase{"Term", SIGTERM},
                                           SignalCase{"Hup", SIGHUP}, SignalCase{"Quit", SIGQUIT},
                                           SignalCase{"Usr1", SIGUSR1}, SignalCase{"Alrm", SIGALRM},
                                           SignalCase{"Xcpu", SIGXCPU}, SignalCase{"Rtmin", SIGRTMIN},
                                           SignalCase{"Rtmax", SIGRTMAX}, SignalCase{"Pipe", SIGPIPE},
                                           // A fault's signal from another process is no fault of the cable.
                                           SignalCase{"Segv", SIGSEGV}, SignalCase{"Abrt", SIGABRT},
                                           SignalCase{"Bus", SIGBUS}, SignalCase{"Fpe", SIGFPE},
                                           SignalCase{"Ill", SIGILL}, SignalCase{"Sys", SIGSYS},
                                           SignalCase{"Trap", SIGTRAP}),
                         signal_case_name);

TEST_F(Nullmodem, RemovesTheFolderItMadeWhenItEnds) {
  start();
  const std::string folder = parent_of(a_name);
  ASSERT_TRUE(exists(folder));
  cable->process().signal(SIGTERM);
  const auto ended = cable->process().wait(patience);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 0);
  EXPECT_FALSE(exists(folder));
}

// The SIGPIPE the system sends with a message into a pipe nobody reads is no request to end.
TEST_F(Nullmodem, GoesOnWhenItsStandardErrorHasNoReader) {
  int error_pipe[2];
  ASSERT_EQ(pipe2(error_pipe, O_CLOEXEC), 0);
  close(error_pipe[0]);
  cable.emplace(std::vector<std::string>{}, error_pipe[1]);
  close(error_pipe[1]);
  EndOpener a(cable->end_a());
  EndOpener b(cable->end_b());
  const pid_t pid = cable->process().pid();
  const long switches = context_switches(pid);
  b.set(B1200, CS8);  // the ends differ: the cable says so, into the pipe
  ASSERT_TRUE(wait_handled(pid, switches, milliseconds(100))) << "the cable never heard of the change";
  ASSERT_TRUE(cable->process().running());
  a.send("still here");
  EXPECT_EQ(b.receive(10), "still here");
}

enum class Output { full_device, pipe_without_reader };

struct UnprintedNamesCase {
  const char* name;
  Output stdout_to;
  bool names_given;    // else it makes its folder, in the test's own
  const char* reason;  // strerror's
};

class NullmodemCannotPrintNames : public ::testing::TestWithParam<UnprintedNamesCase> {};

// Its users can't find the ends without the names: it says so in one line, fails, and leaves
// nothing behind.
TEST_P(NullmodemCannotPrintNames, SaysSoFailsAndRemovesWhatItMade) {
  const UnprintedNamesCase& c = GetParam();
  const Scratch scratch;
  int out = -1;
  if (c.stdout_to == Output::full_device) {
    out = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else {
    int out_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    close(out_pipe[0]);
    out = out_pipe[1];
  }
  ASSERT_GE(out, 0);
  std::vector<std::string> argv{nullmodem_path()};
  if (c.names_given) argv.insert(argv.end(), {scratch / "a", scratch / "b"});
  Launch launch = without_port(argv, {{"TMPDIR", scratch.path()}});
  launch.stdout_fd = out;
  Child child(launch);
  close(out);

  const auto ended = child.wait(patience);
  ASSERT_TRUE(ended.has_value()) << "still running";
  EXPECT_EQ(exit_code(*ended), 1);
  EXPECT_EQ(child.error_output(),
            std::string("nullmodem: cannot write the link names to standard output: ") + c.reason + "\n");
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "links or the folder left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NullmodemCannotPrintNames,
    ::testing::Values(UnprintedNamesCase{"FullDevice", Output::full_device, true, "No space left on device"},
                      UnprintedNamesCase{"PipeWithoutReader", Output::pipe_without_reader, false, "Broken pipe"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Nullmodem, AnEndClosedAndOpenedAgainKeepsWorkingAndItsSettings) {
  start();
  EndOpener b(b_name);
  const pid_t pid = cable->process().pid();
  long switches = 0;
  {
    EndOpener a(a_name, B4800);
    ioctl(a.fd(), TIOCEXCL);  // as comsend and comrecv do
    a.send("one");
    EXPECT_EQ(b.receive(3), "one");
    ASSERT_TRUE(wait_idle(pid, milliseconds(50), patience));
    switches = context_switches(pid);
  }
  ASSERT_TRUE(wait_handled(pid, switches, milliseconds(50))) << "the cable did not see the end close";
  const int again = open(a_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  int exclusive = 1;
  ASSERT_EQ(ioctl(again, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "the exclusive mode the last program set still refuses everybody but root";
  termios kept{};
  tcgetattr(again, &kept);
  EXPECT_EQ(cfgetospeed(&kept), static_cast<speed_t>(B4800));
  close(again);

  EndOpener a(a_name);
  a.send("two");
  EXPECT_EQ(b.receive(3), "two");
  b.send("back");
  EXPECT_EQ(a.receive(4), "back");
}

TEST_F(Nullmodem, BytesQueuedWhenTheSenderClosesStillArrive) {
  start();
  EndOpener b(b_name);
  std::string data;
  for (int i = 0; i < 40; ++i) data += "line " + std::to_string(i) + '\n';
  {
    EndOpener a(a_name);
    a.send(data);
  }
  EXPECT_EQ(b.receive(data.size()), data);
}

// As on a real line: what is sent while nobody listens on the other end is gone, and the next
// program there sees only what comes after it opened.
TEST_F(Nullmodem, BytesTowardAnEndNobodyHasOpenAreLost) {
  start();
  EndOpener a(a_name);
  {
    EndOpener b(b_name);
    a.send("seen");
    EXPECT_EQ(b.receive(4), "seen");
    a.send(std::string(300, 'u'));  // partly delivered but unread as b closes, partly still on its way
    ASSERT_TRUE(eventually([&] { return bytes_waiting(b.fd()) > 0; }, patience));
  }
  a.send("lost");
  // All 304 bytes have had their time on the line once the cable sits idle.
  ASSERT_TRUE(wait_idle(cable->process().pid(), milliseconds(100), patience));
  EndOpener b(b_name);
  a.send("kept");
  EXPECT_EQ(b.receive(4), "kept");
  EXPECT_EQ(read_quiet(b.fd(), milliseconds(200)), "");
}

double cpu_seconds_of(pid_t pid) {
  return static_cast<double>(cpu_ticks(pid)) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// An idle cable sleeps until something happens: no timer wakes it, and it does not spin, after
// an end was closed and opened again at other settings and traffic both ways.
TEST_F(Nullmodem, NothingWakesAnIdleCable) {
  start();
  EndOpener a(a_name);
  {
    EndOpener b(b_name);
    a.send("x");
    EXPECT_EQ(b.receive(1), "x");
  }
  EndOpener b(b_name, B2400);
  b.send("y");
  EXPECT_EQ(a.receive(1), "y");
  const pid_t pid = cable->process().pid();
  ASSERT_TRUE(wait_idle(pid, milliseconds(100), patience));
  const long before = wake_ups(pid);
  const double cpu_before = cpu_seconds_of(pid);
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(milliseconds(1000));  // the point: a second in which nothing happens
  EXPECT_EQ(wake_ups(pid) - before, 0);
  EXPECT_LT(cpu_seconds_of(pid) - cpu_before, 0.25);
}

TEST(NullmodemCommandLine, HelpAndVersionAnswerOnStdout) {
  for (const char* flag : {"-h", "--help"}) {
    const Finished help = run_to_end(without_port({nullmodem_path(), flag}));
    EXPECT_EQ(help.status, 0) << flag;
    EXPECT_EQ(help.out.rfind("Usage: nullmodem [--fast] [LINK_A LINK_B]\n", 0), 0U) << help.out;
    EXPECT_EQ(help.err, "") << flag;
  }
  const Finished version = run_to_end(without_port({nullmodem_path(), "--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "nullmodem (comlink) " COMLINK_VERSION "\n");
}

// What is in the way, made fresh in a folder of the test's own.
enum class Obstacle { none, file, folder, other_link, dangling_pty_link };

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's folder
  Obstacle at_b;
  int status;
  const char* message;  // the whole of stderr, "@" again for the folder
};

std::string with_folder(std::string text, const std::string& folder) {
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size())) {
    text.replace(at, 1, folder);
  }
  return text;
}

class NullmodemRefuses : public ::testing::TestWithParam<RefusalCase> {
 protected:
  const Scratch scratch;
  const std::string folder = scratch.path();
};

TEST_P(NullmodemRefuses, WithOneLineAndTouchesNothing) {
  const RefusalCase& c = GetParam();
  const std::string b = folder + "/b";
  switch (c.at_b) {
    case Obstacle::file:
      std::ofstream(b) << "keep me";
      break;
    case Obstacle::folder:
      mkdir(b.c_str(), 0755);
      break;
    case Obstacle::other_link:
      ASSERT_EQ(symlink("/dev/null", b.c_str()), 0);
      break;
    default:
      break;
  }
  std::vector<std::string> argv{nullmodem_path()};
  for (const auto& arg : c.args) argv.push_back(with_folder(arg, folder));

  const Finished finished = run_to_end(without_port(argv));
  EXPECT_EQ(finished.status, c.status);
  EXPECT_EQ(finished.err, with_folder(c.message, folder));
  EXPECT_EQ(finished.out, "");
  EXPECT_FALSE(exists(folder + "/a")) << "the link for the first end was left behind";
  if (c.at_b == Obstacle::file) {
    EXPECT_EQ(read_file(b), "keep me");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NullmodemRefuses,
    ::testing::Values(RefusalCase{"NameTakenByAFile",
                                  {"@/a", "@/b"},
                                  Obstacle::file,
                                  1,
                                  "nullmodem: @/b already exists (a file); remove it or choose another name\n"},
                      RefusalCase{"NameTakenByAFolder",
                                  {"@/a", "@/b"},
                                  Obstacle::folder,
                                  1,
                                  "nullmodem: @/b already exists (a folder); remove it or choose another name\n"},
                      RefusalCase{
                          "NameTakenByAnotherLink",
                          {"@/a", "@/b"},
                          Obstacle::other_link,
                          1,
                          "nullmodem: @/b already exists (a link to /dev/null); remove it or choose another name\n"},
                      RefusalCase{"SameNameTwice",
                                  {"@/a", "@/a"},
                                  Obstacle::none,
                                  1,
                                  "nullmodem: the two ends need different names, not @/a twice\n"},
                      RefusalCase{"SameFileUnderTwoNames",
                                  {"@/a", "@/./a"},
                                  Obstacle::none,
                                  1,
                                  "nullmodem: the two ends need different names; @/a and @/./a are the same\n"},
                      RefusalCase{"FolderMissing",
                                  {"@/a", "@/nowhere/b"},
                                  Obstacle::none,
                                  1,
                                  "nullmodem: cannot make the link @/nowhere/b: No such file or directory\n"},
                      RefusalCase{"OneName",
                                  {"@/a"},
                                  Obstacle::none,
                                  1,
                                  "nullmodem: give two link names, one for each end, or none; see nullmodem --help\n"},
                      RefusalCase{"ThreeNames",
                                  {"@/a", "@/b", "@/c"},
                                  Obstacle::none,
                                  1,
                                  "nullmodem: give two link names, one for each end, or none; see nullmodem --help\n"},
                      RefusalCase{"EmptyName",
                                  {"@/a", ""},
                                  Obstacle::none,
                                  1,
                                  "nullmodem: a link name can't be empty; see nullmodem --help\n"},
                      RefusalCase{"UnknownOption",
                                  {"--slow", "@/a", "@/b"},
                                  Obstacle::none,
                                  1,
                                  "nullmodem: unknown option --slow; see nullmodem --help\n"},
                      RefusalCase{"HelpWithLinkNames",
                                  {"--help", "@/a", "@/b"},
                                  Obstacle::none,
                                  1,
                                  "nullmodem: --help takes no other argument; see nullmodem --help\n"},
                      RefusalCase{"VersionWithFast",
                                  {"--fast", "--version"},
                                  Obstacle::none,
                                  1,
                                  "nullmodem: --version takes no other argument; see nullmodem --help\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// Root may write anywhere, so the test runs the cable as nobody then.
TEST_F(NullmodemRefuses, AFolderItCannotWriteIn) {
  const std::string locked = folder + "/a";
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  std::vector<std::string> argv{nullmodem_path(), locked + "/x", locked + "/y"};
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root and setpriv is not installed";
    chmod(folder.c_str(), 0755);
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const Finished finished = run_to_end(without_port(argv));
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.err, "nullmodem: cannot make the link " + locked + "/x: Permission denied\n");
}

// A cable that was killed leaves links to ptys that are gone; the next one takes the names over.
TEST_F(NullmodemRefuses, NotALinkLeftByAKilledCable) {
  ASSERT_EQ(symlink("/dev/pts/999999", (folder + "/a").c_str()), 0);
  Cable cable({folder + "/a", folder + "/b"});
  ASSERT_EQ(cable.end_a(), folder + "/a") << cable.process().error_output();
  EndOpener a(cable.end_a());
  EndOpener b(cable.end_b());
  a.send("ok");
  EXPECT_EQ(b.receive(2), "ok");
}

}  // namespace
