// The order of the way out, as the runtime names it: the phases in their order whatever the
// order the services registered in, then the undos, then the releases; a stop runs only the
// undos. Each case runs in a child of its own, since registrations last as long as the process.
#include "platform/linux/process/runtime.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using platform::Phase;

int record_fd = -1;  // the pipe to the test, in the child

template <char mark>
void note() noexcept {
  const char byte = mark;
  const ssize_t ignored = write(record_fd, &byte, 1);
  static_cast<void>(ignored);
}

// Every kind of registration, in an order that is not the way out's: the screen's first, the
// received data's last, an undo and a release between them.
void register_all() {
  platform::register_write_out(Phase::screen, note<'s'>);
  platform::register_at_end(Phase::screen, note<'S'>);
  platform::register_release(note<'l'>, note<'c'>);
  platform::register_write_out(Phase::devices_closed, note<'d'>);
  platform::register_at_end(Phase::devices_closed, note<'D'>);
  platform::register_undo(note<'u'>, note<'r'>);
  platform::register_write_out(Phase::streams, note<'o'>);
  platform::register_at_end(Phase::streams, note<'O'>);
  platform::register_write_out(Phase::received_data, note<'x'>);
  platform::register_at_end(Phase::received_data, note<'X'>);
  platform::register_write_out(Phase::received_data, note<'y'>);  // a second in the same phase
}

// What the child's steps noted, in order, once it has exited.
std::string run_in_child(void (*steps)()) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    record_fd = fds[1];
    register_all();
    steps();
    _exit(0);
  }
  close(fds[1]);
  std::string noted;
  char byte = 0;
  while (read(fds[0], &byte, 1) == 1) noted += byte;  // to the child's end, which closes the pipe
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return noted;
}

struct WayOutCase {
  const char* name;
  void (*steps)();
  const char* order;
};

const WayOutCase cases[] = {
    // finish, fail and the signals: the write-outs phase by phase, then the undos.
    {"WriteOutsThenUndos",
     [] {
       platform::write_out_all();
       platform::undo_all();
     },
     "xyodsul"},
    // main returning: the end actions phase by phase, then the undos and releases, from atexit.
    {"ProgramsOwnEnd", [] { std::exit(0); }, "XODSul"},
    // A stop lets go of what the undos undo and keeps what is released only on the way out.
    {"StopAndContinue",
     [] {
       platform::undo_for_stop();
       platform::redo_all();
       _exit(0);
     },
     "urc"},
};

class WayOut : public ::testing::TestWithParam<WayOutCase> {};

TEST_P(WayOut, RunsInTheOrderNamed) { EXPECT_EQ(run_in_child(GetParam().steps), GetParam().order); }

INSTANTIATE_TEST_SUITE_P(Runtime, WayOut, ::testing::ValuesIn(cases), [](const auto& p) { return p.param.name; });

}  // namespace
