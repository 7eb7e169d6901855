// Where standard output can take nothing more: /dev/full, a file on a full file system; and
// comsend with nothing to read. The programs end at once, with one line when something failed,
// and the console restored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

// A file system with no room left, mounted for the test: a small tmpfs, filled.
class FullFolder {
 public:
  FullFolder() {
    if (geteuid() != 0) return;
    if (mount("tmpfs", scratch_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0) return;
    mounted_ = true;
    const int fill = open((scratch_ / "fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (fill >= 0 && write(fill, block.data(), block.size()) > 0) {
    }
    if (fill >= 0) close(fill);
  }
  ~FullFolder() {
    if (mounted_) umount2(scratch_.path().c_str(), MNT_DETACH);
  }
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;
  bool usable() const { return mounted_; }
  std::string operator/(const std::string& name) const { return scratch_ / name; }

 private:
  Scratch scratch_;
  bool mounted_ = false;
};

enum class Target { dev_full, full_disk };

class FullOutput : public ::testing::TestWithParam<Target> {};

// The bytes that came can't be written: the program ends on its own at once (what is received is
// written out before it waits for more), status 4, one line naming standard output and the
// system's reason; the console as it was.
TEST_P(FullOutput, ComrecvEndsWithOneLineSayingStandardOutputIsFull) {
  std::optional<FullFolder> folder;
  int out = -1;
  if (GetParam() == Target::dev_full) {
    out = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else {
    folder.emplace();
    if (!folder->usable()) GTEST_SKIP() << "needs root, to mount a small file system";
    out = open((*folder / "received").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ASSERT_GE(out, 0);
  ProgramRun recv(Program::comrecv);
  recv.start(-1, out);
  close(out);
  write_all(recv.line.master(), "received|");
  recv.expect_end(4);
  recv.expect_one_line_error({"cannot write standard output", "No space left on device"});
}

INSTANTIATE_TEST_SUITE_P(Targets, FullOutput, ::testing::Values(Target::dev_full, Target::full_disk),
                         [](const auto& p) { return p.param == Target::dev_full ? "DevFull" : "FullDisk"; });

// Nothing to read: comsend ends at once, well, having sent nothing.
TEST(FullOutput, ComsendFromDevNullEndsAtOnceSendingNothing) {
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(nothing, 0);
  ProgramRun send(Program::comsend);
  send.start(nothing);
  close(nothing);
  send.expect_end(0);
  EXPECT_EQ(send.child->error_output(), "");
  EXPECT_EQ(send.line.unread(), 0U);
}

}  // namespace
