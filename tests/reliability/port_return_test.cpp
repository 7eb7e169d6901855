// A port that goes away while a program runs and comes back: the cable stopped and started again
// on the same names, a by-id link made again to a new pty, a port taken meanwhile. Each program
// waits, tells the user on its screen (stderr, never comrecv's stdout), and goes on with nothing
// lost; COMLINK_WAIT bounds the wait.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "tests/support/cable.h"
#include "tests/support/drain.h"
#include "tests/support/eventually.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

// Waits until the file holds exactly `text`; a failure showing what it holds if not within the timeout.
testing::AssertionResult wait_file(const std::string& path, const std::string& text, milliseconds timeout = patience) {
  return eventually(
      [&] {
        const std::string held = read_file(path);
        return testing::AssertionResult(held == text) << "the file holds " << hex(held);
      },
      timeout);
}

// Waits until the process has the device behind `name` open: woken by the open itself (inotify),
// or finding it open already.
bool wait_opened(pid_t pid, const std::string& name, milliseconds timeout = patience) {
  char* real = realpath(name.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string device = real;
  std::free(real);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  inotify_add_watch(watch, device.c_str(), IN_OPEN);
  const bool opened = eventually(
      [&] {
        char events[4096];
        return read(watch, events, sizeof events) > 0 || has_open(pid, device);
      },
      timeout);
  close(watch);
  return opened;
}

struct TwoEnds {
  Scratch scratch;
  std::string a = scratch / "com a";
  std::string b = scratch / "com b";
  std::optional<Cable> cable;
  std::string a2 = scratch / "com a2";
  std::string b2 = scratch / "com b2";
  void start() { cable.emplace(std::vector<std::string>{"--fast", a, b}); }
  void stop() { cable.reset(); }  // SIGTERM: the cable closes its ends and removes its links
  // The cable again under the names a2 and b2; lead_back() then makes a and b lead to them.
  void start_elsewhere() { cable.emplace(std::vector<std::string>{"--fast", a2, b2}); }
  void lead_back() const {
    if (symlink(b2.c_str(), b.c_str()) != 0 || symlink(a2.c_str(), a.c_str()) != 0) ADD_FAILURE() << "symlink";
  }
};

// Most of these tests' set-up: the cable on two names, and a program on its end (comsend on A,
// comrecv on B) started and waited for until it sits in its loop.
struct OnTheCable {
  explicit OnTheCable(Program program) : run(program) { ends.start(); }
  // Starts the program; success once it sits idle, having cleared its screen first unless the
  // test reads the console itself (`cleared` false: a Drain of its own, or no waiting for it).
  testing::AssertionResult start(Env extra = {}, int stdin_fd = -1, int stdout_fd = -1, bool cleared = true) {
    run.launch(run.program() == Program::comsend ? ends.a : ends.b, stdin_fd, stdout_fd, std::move(extra));
    if (cleared && !run.wait_screen_cleared()) {
      return testing::AssertionFailure() << "the screen was not cleared: " << run.child->error_output();
    }
    return wait_idle(run.child->pid(), milliseconds(200), patience) << run.child->error_output();
  }
  TwoEnds ends;
  ProgramRun run;
};

TEST(PortReturn, ComrecvWaitsForTheCableAndReadsEverythingAfter) {
  OnTheCable on(Program::comrecv);
  ASSERT_TRUE(on.start());
  TwoEnds& ends = on.ends;
  ProgramRun& receiver = on.run;
  {
    EndOpener far(ends.a);
    far.send("before|");
    EXPECT_NE(read_until(receiver.console.master(), "before|", patience).find("before|"), std::string::npos);
  }
  ends.stop();
  ASSERT_TRUE(says_on_stderr(*receiver.child, "waiting for it to come back")) << receiver.child->error_output();
  const std::string notice = receiver.child->error_output();
  EXPECT_NE(notice.find("COM1"), std::string::npos) << notice;
  EXPECT_NE(notice.find(ends.b), std::string::npos) << notice;
  EXPECT_NE(notice.find("ESC"), std::string::npos) << notice;

  // Waiting costs nothing: asleep, and not woken while nothing changes.
  ASSERT_TRUE(wait_idle(receiver.child->pid(), milliseconds(200), patience));
  const long woken = wake_ups(receiver.child->pid());
  std::this_thread::sleep_for(milliseconds(1000));  // the point: a second in which nothing changes
  EXPECT_LE(wake_ups(receiver.child->pid()) - woken, 1);

  // A banner sent the moment the program has its port open again is read, not flushed away. (The
  // cable, as a real line, drops what is sent to an end nobody has open.)
  ends.start();
  EndOpener far(ends.a);
  ASSERT_TRUE(wait_opened(receiver.child->pid(), ends.b)) << receiver.child->error_output();
  far.send("banner|");
  ASSERT_TRUE(says_on_stderr(*receiver.child, "is back")) << receiver.child->error_output();
  far.send("after");
  const std::string shown = read_until(receiver.console.master(), "after", patience);
  EXPECT_NE(shown.find("banner|after"), std::string::npos) << hex(shown);

  receiver.type("\x1b");
  receiver.expect_end(0);
}

TEST(PortReturn, KeysTypedWhileAwayGoOutInOrderOnceBack) {
  OnTheCable on(Program::comsend);
  ASSERT_TRUE(on.start());
  TwoEnds& ends = on.ends;
  ProgramRun& sender = on.run;
  {
    EndOpener far(ends.b);
    sender.type("ab");
    EXPECT_EQ(far.receive(2), "ab");
  }
  ends.stop();
  ASSERT_TRUE(says_on_stderr(*sender.child, "waiting for it to come back")) << sender.child->error_output();
  sender.type("xyz\r");
  // Echoed as typed, while the port is away.
  const std::string echo = read_until(sender.console.master(), "xyz", patience);
  EXPECT_NE(echo.find("xyz"), std::string::npos) << hex(echo);

  // The cable back, its far end open before the name comsend waits for leads to it (the cable,
  // as a real line, drops what is sent to an end nobody has open).
  ends.start_elsewhere();
  EndOpener far(ends.b2);
  ends.lead_back();
  EXPECT_EQ(far.receive(5), "xyz\r\n") << sender.child->error_output();
  ASSERT_TRUE(says_on_stderr(*sender.child, "is back")) << sender.child->error_output();
  sender.type("!\x1b");
  EXPECT_EQ(far.receive(2), "!\x1b");
  sender.expect_end(0);
}

struct UnsentCase {
  const char* name;
  const char* typed;
  const char* says;
};

class EscWhileKeysWait : public ::testing::TestWithParam<UnsentCase> {};

TEST_P(EscWhileKeysWait, SaysHowManyWereNotSent) {
  OnTheCable on(Program::comsend);
  ASSERT_TRUE(on.start());
  TwoEnds& ends = on.ends;
  ProgramRun& sender = on.run;
  ends.stop();
  ASSERT_TRUE(says_on_stderr(*sender.child, "waiting for it to come back")) << sender.child->error_output();
  sender.type(std::string(GetParam().typed) + "\x1b");
  sender.expect_end(3);
  const std::string said = sender.child->error_output();
  EXPECT_NE(said.find(GetParam().says), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(PortReturn, EscWhileKeysWait,
                         ::testing::Values(UnsentCase{"three", "abc", ": 4 bytes typed were not sent: "},
                                           UnsentCase{"one", "a", ": 2 bytes typed were not sent: "}),
                         [](const auto& p) { return std::string(p.param.name); });

// With standard error redirected (a log), the notice still shows on the program's screen, and is
// in the log too; never in the redirected standard output.
TEST(PortReturn, TheNoticeIsOnTheScreenWhenStderrIsRedirected) {
  TwoEnds ends;
  ends.start();
  const std::string out = ends.scratch / "received";
  const std::string log = ends.scratch / "log";
  const int out_fd = create_file(out);
  const int log_fd = create_file(log);
  Pty console;
  const termios before = console.settings();
  Child receiver(Launch{{comrecv_path()}, {{"COMLINK_COM1", ends.b}}, &console, -1, out_fd, false, log_fd});
  close(out_fd);
  close(log_fd);
  ASSERT_TRUE(wait_idle(receiver.pid(), milliseconds(200), patience));
  ends.stop();
  const std::string shown = read_until(console.master(), "ESC ends the program", patience);
  EXPECT_NE(shown.find("comrecv: COM1 (" + ends.b + ") went away"), std::string::npos) << hex(shown);
  EXPECT_NE(read_file(log).find("went away"), std::string::npos) << read_file(log);
  write_all(console.master(), "\x1b");
  const auto ended = receiver.wait(patience);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 0);
  EXPECT_EQ(read_file(out), "");
  EXPECT_TRUE(same_settings(before, console.settings()));
}

// Piped input that ends while its bytes wait for the port: they go out once it is back, as
// they would have with the port there, and the program ends well.
TEST(PortReturn, PipedInputEndingWhileKeptGoesOutOnceBack) {
  OnTheCable on(Program::comsend);
  TwoEnds& ends = on.ends;
  ProgramRun& sender = on.run;
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  const testing::AssertionResult started = on.start({}, keys[0], -1, false);
  close(keys[0]);
  ASSERT_TRUE(started);
  ends.stop();
  ASSERT_TRUE(says_on_stderr(*sender.child, "waiting for it to come back")) << sender.child->error_output();
  write_all(keys[1], "abcd");
  close(keys[1]);
  ends.start_elsewhere();
  EndOpener far(ends.b2);
  ends.lead_back();
  EXPECT_EQ(far.receive(4), "abcd") << sender.child->error_output();
  sender.expect_end(0);
  EXPECT_EQ(sender.child->error_output().find("not sent"), std::string::npos) << sender.child->error_output();
}

// A signal ends a waiting program as it ends a running one.
TEST(PortReturn, ASignalEndsAWaitingProgram) {
  for (const Program program : {Program::comsend, Program::comrecv}) {
    OnTheCable on(program);
    ASSERT_TRUE(on.start({}, -1, -1, false));
    TwoEnds& ends = on.ends;
    ProgramRun& run = on.run;
    ends.stop();
    ASSERT_TRUE(says_on_stderr(*run.child, "waiting for it to come back")) << run.child->error_output();
    run.child->signal(SIGTERM);
    run.expect_end(128 + SIGTERM);
  }
}

// ESC typed while the port is away is not sent either: counted, and no success.
TEST(PortReturn, EscWhileAwayIsCountedAsNotSent) {
  OnTheCable on(Program::comsend);
  ASSERT_TRUE(on.start());
  TwoEnds& ends = on.ends;
  ProgramRun& sender = on.run;
  ends.stop();
  ASSERT_TRUE(says_on_stderr(*sender.child, "waiting for it to come back")) << sender.child->error_output();
  sender.type("\x1b");
  sender.expect_end(3);
  EXPECT_NE(sender.child->error_output().find(": 1 byte typed was not sent: "), std::string::npos)
      << sender.child->error_output();
}

// The keys kept while the port is away are bounded (64 KiB, in the program's own static storage):
// past that, each key rings the bell and is not kept, and ESC says how many were not sent: every
// one, the keys that found the store full and the ESC itself included.
TEST(PortReturn, KeysKeptWhileAwayStopAt64KiBWithTheBell) {
  OnTheCable on(Program::comsend);
  TwoEnds& ends = on.ends;
  ProgramRun& sender = on.run;
  Drain screen(sender.console.master());
  ASSERT_TRUE(on.start({}, -1, -1, false));
  ends.stop();
  ASSERT_TRUE(says_on_stderr(*sender.child, "waiting for it to come back")) << sender.child->error_output();
  const std::size_t kept = 64 * 1024;
  sender.type(std::string(kept + 100, 'k'));
  eventually(
      [&screen] {
        const std::string taken = screen.taken();
        const auto bells = std::count(taken.begin(), taken.end(), '\a');
        return testing::AssertionResult(bells >= 100) << bells << " bells";
      },
      milliseconds(10000));
  const std::string shown = screen.taken();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\a'), 100);
  sender.type("\x1b");
  sender.expect_end(3);
  EXPECT_NE(sender.child->error_output().find(std::to_string(kept + 100 + 1) + " bytes typed were not sent"),
            std::string::npos)
      << sender.child->error_output();
}

// A by-id link (in a folder that goes with its last link, as udev's does) made again, pointing at
// a new pty: the program follows the name.
TEST(PortReturn, ALinkMadeAgainToANewDeviceIsFollowed) {
  const Scratch scratch;
  const std::string folder = scratch / "by-id";
  const std::string link = folder + "/usb-Comlink_Test_Adapter-if00-port0";
  std::optional<Pty> first(std::in_place);
  first->make_raw();
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(symlink(first->path().c_str(), link.c_str()), 0);
  const std::string out = scratch / "received";
  const int out_fd = create_file(out);
  ProgramRun receiver(Program::comrecv);
  receiver.launch(link, -1, out_fd);
  close(out_fd);
  ASSERT_TRUE(wait_line_set(*first)) << receiver.child->error_output();
  write_all(first->master(), "one|");
  // Received means written out (before every wait): a pty's unread count alone can read 0 while
  // the bytes are still on their way to the program, and closing the pty then would drop them.
  ASSERT_TRUE(wait_file(out, "one|")) << receiver.child->error_output();

  unlink(link.c_str());
  rmdir(folder.c_str());
  first->close_master();
  ASSERT_TRUE(says_on_stderr(*receiver.child, "waiting for it to come back")) << receiver.child->error_output();
  first.reset();
  // What came before the loss is in the file while the program waits, not held until it ends.
  EXPECT_EQ(read_file(out), "one|") << receiver.child->error_output();

  Pty second;
  second.make_raw();
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(symlink(second.path().c_str(), link.c_str()), 0);
  ASSERT_TRUE(wait_line_set(second)) << receiver.child->error_output();
  write_all(second.master(), "two");
  ASSERT_TRUE(wait_file(out, "one|two")) << receiver.child->error_output();
  receiver.type("\x1b");
  receiver.expect_end(0);
  // The notices went to stderr; the file holds exactly the bytes received.
  EXPECT_EQ(read_file(out), "one|two");
}

// The name made to lead elsewhere while the device first opened stays there and usable (a by-id
// link removed and made again for another adapter): the port counts as gone, and the name is
// followed to the new device. The name made again to the same device is no loss.
struct Repointed : OnTheCable {
  using OnTheCable::OnTheCable;
  std::optional<Cable> other;
  void start_other() { other.emplace(std::vector<std::string>{"--fast", ends.a2, ends.b2}); }
  // b removed and made again, leading to target.
  void point_b_at(const std::string& target) const {
    if (unlink(ends.b.c_str()) != 0 || symlink(target.c_str(), ends.b.c_str()) != 0) ADD_FAILURE() << "relink";
  }
};

TEST(PortReturn, ANameLeadingToAnotherDeviceIsThePortGone) {
  Repointed r(Program::comrecv);
  ASSERT_TRUE(r.start());
  ProgramRun& receiver = r.run;
  const EndOpener old_far(r.ends.a);
  old_far.send("one|");
  EXPECT_NE(read_until(receiver.console.master(), "one|", patience).find("one|"), std::string::npos);

  r.start_other();
  const EndOpener far(r.ends.a2);
  r.point_b_at(r.ends.b2);
  ASSERT_TRUE(says_on_stderr(*receiver.child, "is back")) << receiver.child->error_output();
  EXPECT_NE(receiver.child->error_output().find("went away"), std::string::npos) << receiver.child->error_output();
  far.send("two");
  old_far.send("stale");
  const std::string shown = read_until(receiver.console.master(), "two", patience);
  EXPECT_NE(shown.find("two"), std::string::npos) << hex(shown);
  EXPECT_EQ(shown.find("stale"), std::string::npos) << hex(shown);
  receiver.type("\x1b");
  receiver.expect_end(0);
}

// comsend, idle at its keyboard: what is typed after the name moved goes to the new device only.
TEST(PortReturn, ComsendFollowsANameLeadingToAnotherDevice) {
  Repointed r(Program::comsend);
  ASSERT_TRUE(r.start());
  ProgramRun& sender = r.run;
  const EndOpener old_far(r.ends.b);
  r.other.emplace(std::vector<std::string>{"--fast", r.ends.a2, r.ends.b2});
  const EndOpener far(r.ends.b2);
  if (unlink(r.ends.a.c_str()) != 0 || symlink(r.ends.a2.c_str(), r.ends.a.c_str()) != 0) FAIL() << "relink";
  ASSERT_TRUE(says_on_stderr(*sender.child, "is back")) << sender.child->error_output();
  sender.type("new\x1b");
  EXPECT_EQ(far.receive(4), "new\x1b") << sender.child->error_output();
  sender.expect_end(0);
  EXPECT_EQ(old_far.receive(1, milliseconds(100)), "");
}

TEST(PortReturn, ANameMadeAgainToTheSameDeviceIsNoLoss) {
  Repointed r(Program::comrecv);
  ASSERT_TRUE(r.start({{"COMLINK_WAIT", "0"}}));
  ProgramRun& receiver = r.run;
  char* real = realpath(r.ends.b.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string device = real;
  std::free(real);
  // Renamed over with a new link to the same node, as udev does it.
  const std::string fresh = r.ends.scratch / "fresh";
  ASSERT_EQ(symlink(device.c_str(), fresh.c_str()), 0);
  ASSERT_EQ(rename(fresh.c_str(), r.ends.b.c_str()), 0);
  ASSERT_TRUE(wait_idle(receiver.child->pid(), milliseconds(200), patience));
  const EndOpener far(r.ends.a);
  far.send("still");
  EXPECT_NE(read_until(receiver.console.master(), "still", patience).find("still"), std::string::npos);
  EXPECT_EQ(receiver.child->error_output().find("went away"), std::string::npos) << receiver.child->error_output();
  receiver.type("\x1b");
  receiver.expect_end(0);
}

// COMLINK_WAIT=0: the name leading elsewhere ends the program at once, as a hang-up does.
TEST(PortReturn, ANameLeadingElsewhereEndsAtOnceWithoutWaiting) {
  Repointed r(Program::comrecv);
  ASSERT_TRUE(r.start({{"COMLINK_WAIT", "0"}}));
  ProgramRun& receiver = r.run;
  r.start_other();
  r.point_b_at(r.ends.b2);
  receiver.expect_end(3);
  receiver.expect_one_line_error({"lost COM1", r.ends.b});
}

// udev makes a node before it sets its group and mode: the program, an ordinary user, finds it
// there but not open to it, and takes it once it is.
TEST(PortReturn, ANodeNotOpenToTheUserYetIsTakenOnceItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the program runs as nobody while the test sets the node's mode";
  const Scratch scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const std::string link = scratch / "ttyUSB0";
  std::optional<Pty> first(std::in_place);
  first->make_raw();
  ASSERT_EQ(chmod(first->path().c_str(), 0666), 0);
  ASSERT_EQ(symlink(first->path().c_str(), link.c_str()), 0);
  Pty console;
  const termios before = console.settings();
  Launch launch{{comrecv_path()}, {{"COMLINK_COM1", link}}, &console};
  launch.as_nobody = true;
  Child receiver(launch);
  ASSERT_TRUE(wait_line_set(*first)) << receiver.error_output();
  unlink(link.c_str());
  first->close_master();
  ASSERT_TRUE(says_on_stderr(receiver, "waiting for it to come back")) << receiver.error_output();
  first.reset();

  Pty second;
  second.make_raw();
  ASSERT_EQ(chmod(second.path().c_str(), 0600), 0);  // root's alone, as the node first appears
  ASSERT_EQ(symlink(second.path().c_str(), link.c_str()), 0);
  std::this_thread::sleep_for(milliseconds(300));  // the moment udev takes, as the case describes it
  EXPECT_EQ(receiver.error_output().find("is back"), std::string::npos) << receiver.error_output();
  ASSERT_EQ(chmod(second.path().c_str(), 0666), 0);
  ASSERT_TRUE(wait_line_set(second)) << receiver.error_output();
  write_all(second.master(), "two");
  EXPECT_NE(read_until(console.master(), "two", patience).find("two"), std::string::npos);
  write_all(console.master(), "\x1b");
  const auto ended = receiver.wait(patience);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 0) << receiver.error_output();
  EXPECT_TRUE(same_settings(before, console.settings()));
}

// Another program has the port when it comes back: waited for, named, never shared.
TEST(PortReturn, APortTakenMeanwhileIsWaitedForNotShared) {
  OnTheCable on(Program::comrecv);
  ASSERT_TRUE(on.start());
  TwoEnds& ends = on.ends;
  ProgramRun& receiver = on.run;
  ends.stop();
  ASSERT_TRUE(says_on_stderr(*receiver.child, "waiting for it to come back")) << receiver.child->error_output();

  // The cable back under other names; the other program takes its end (flock, as ours would) before
  // the name our program waits for leads there.
  ends.start_elsewhere();
  std::optional<EndOpener> other(std::in_place, ends.b2);
  ASSERT_EQ(flock(other->fd(), LOCK_EX | LOCK_NB), 0);
  EndOpener far(ends.a2);
  ends.lead_back();
  ASSERT_TRUE(says_on_stderr(*receiver.child, "in use by another program")) << receiver.child->error_output();
  EXPECT_NE(receiver.child->error_output().find("process " + std::to_string(getpid())), std::string::npos)
      << receiver.child->error_output();
  far.send("for the other");
  EXPECT_EQ(other->receive(13), "for the other");

  // It lets go of the port (its lock; its descriptor stays open and unread, so the cable sees no
  // close and flushes nothing).
  ASSERT_EQ(flock(other->fd(), LOCK_UN), 0);
  ASSERT_TRUE(says_on_stderr(*receiver.child, "is back", milliseconds(8000))) << receiver.child->error_output();
  far.send("ours");
  const std::string shown = read_until(receiver.console.master(), "ours", patience);
  EXPECT_NE(shown.find("ours"), std::string::npos) << hex(shown);
  EXPECT_EQ(shown.find("for the other"), std::string::npos) << hex(shown);
  receiver.type("\x1b");
  receiver.expect_end(0);
}

// COMLINK_WAIT: 0 ends at once as a lost port always did; a number of seconds bounds the wait.
struct LimitCase {
  const char* name;
  const char* value;
  const char* says;
};

class WaitLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(WaitLimit, EndsWithThePortLost) {
  OnTheCable on(Program::comrecv);
  ASSERT_TRUE(on.start({{"COMLINK_WAIT", GetParam().value}}, -1, -1, false));
  TwoEnds& ends = on.ends;
  ProgramRun& receiver = on.run;
  ends.stop();
  receiver.expect_end(3, milliseconds(5000));
  EXPECT_NE(receiver.child->error_output().find(GetParam().says), std::string::npos) << receiver.child->error_output();
}

INSTANTIATE_TEST_SUITE_P(Settings, WaitLimit,
                         ::testing::Values(LimitCase{"zero", "0", "lost COM1"},
                                           LimitCase{"one_second", "1", "did not come back within 1 second"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A value that is no number of seconds, or more than a wait can last, is refused at the start
// with one line that says which.
struct RefusedLimit {
  const char* name;
  const char* value;
  const char* says;
};

class WaitLimitSetting : public ::testing::TestWithParam<RefusedLimit> {};

TEST_P(WaitLimitSetting, IsRefusedWithWhatIsWrong) {
  TwoEnds ends;
  ends.start();
  ProgramRun receiver(Program::comrecv);
  receiver.launch(ends.b, -1, -1, {{"COMLINK_WAIT", GetParam().value}});
  receiver.expect_end(1);
  receiver.expect_one_line_error({"COMLINK_WAIT", GetParam().value, GetParam().says});
}

// The setting is read before the port is opened: a port that can't be opened is not what a wrong
// setting is reported as, and a port that can is left untouched.
TEST(WaitLimitSettingOrder, IsRefusedBeforeThePortIsOpened) {
  Scratch scratch;
  ProgramRun receiver(Program::comrecv);
  receiver.launch(scratch / "no such port", -1, -1, {{"COMLINK_WAIT", "soon"}});
  receiver.expect_end(1);
  receiver.expect_one_line_error({"COMLINK_WAIT", "soon"});
}

INSTANTIATE_TEST_SUITE_P(
    Values, WaitLimitSetting,
    ::testing::Values(RefusedLimit{"word", "soon", "not a number of seconds"},
                      RefusedLimit{"negative", "-1", "not a number of seconds"},
                      RefusedLimit{"empty", "", "not a number of seconds"},
                      RefusedLimit{"exponent", "1e9", "not a number of seconds"},
                      RefusedLimit{"ten_digits", "1000000000", "more than the 999999999 a wait can last"},
                      RefusedLimit{"twenty_digits", "99999999999999999999", "more than the 999999999 a wait can last"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
