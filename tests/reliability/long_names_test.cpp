// Port names in long folders: a name whose folders run past a message's 511 bytes is watched where
// it is, so its return is noticed; a name that can't be followed in whole paths is refused at the
// start with one line.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

// Seven folders of 100 bytes each below the scratch folder.
std::string deep_folder(const Scratch& scratch) {
  std::string folder = scratch.path();
  for (int i = 0; i < 7; ++i) {
    folder += "/" + std::string(100, static_cast<char>('a' + i));
    if (mkdir(folder.c_str(), 0755) != 0) ADD_FAILURE() << "mkdir " << folder;
  }
  return folder;
}

TEST(LongNames, APortInALongFolderIsSeenComingBack) {
  const Scratch scratch;
  const std::string folder = deep_folder(scratch);
  const std::string link = folder + "/com1";
  std::optional<Pty> first(std::in_place);
  first->make_raw();
  ASSERT_EQ(symlink(first->path().c_str(), link.c_str()), 0);
  ProgramRun receiver(Program::comrecv);
  receiver.launch(link);
  ASSERT_TRUE(wait_line_set(*first)) << receiver.child->error_output();
  write_all(first->master(), "one|");
  ASSERT_NE(read_until(receiver.console.master(), "one|", patience).find("one|"), std::string::npos);

  unlink(link.c_str());
  first->close_master();
  ASSERT_TRUE(says_on_stderr(*receiver.child, "waiting for it to come back")) << receiver.child->error_output();
  first.reset();

  Pty second;
  second.make_raw();
  ASSERT_EQ(symlink(second.path().c_str(), link.c_str()), 0);
  ASSERT_TRUE(wait_line_set(second)) << receiver.child->error_output();
  write_all(second.master(), "two|");
  EXPECT_NE(read_until(receiver.console.master(), "two|", patience).find("two|"), std::string::npos)
      << receiver.child->error_output();
  receiver.type("\x1b");
  receiver.expect_end(0);
}

// Longer than a path may be: the name itself, or a link's relative target put after its folder
// (the device opens, as the kernel follows the target step by step, but its way can't be watched).
TEST(LongNames, ANameThatCantBeFollowedInWholePathsIsRefused) {
  for (const Program program : {Program::comsend, Program::comrecv}) {
    for (const bool through_link : {true, false}) {
      ProgramRun run(program);
      const Scratch scratch;
      std::string name;
      if (through_link) {
        // The longest target a link may hold: "." and slashes, then up to the root and down to the line.
        std::string tail;
        for (int i = 0; i < 8; ++i) tail += "../";
        tail += run.line.path().substr(1);
        const std::string target = "." + std::string(PATH_MAX - 2 - tail.size(), '/') + tail;
        name = scratch / "com1";
        ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
        ASSERT_EQ(access(name.c_str(), F_OK), 0) << "the link leads to the line";
      } else {
        while (name.size() < PATH_MAX) name += "./";
        name += run.line.path();
      }
      run.launch(name);
      run.expect_end(1);
      run.expect_one_line_error({"COM1", "COMLINK_COM1", "shorter name"});
    }
  }
}

}  // namespace
