// The port waiter: the back-off's steps, the folders watched for a name and its links, and that a
// change in a watched folder wakes it while nothing else does.
#include "platform/linux/ports/port_waiter.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

using platform::backoff_step;
using std::chrono::milliseconds;

TEST(Backoff, DoublesFromAQuarterSecondToFiveWithATenthOfJitter) {
  struct Step {
    int step;
    double jitter;
    long ms;
  };
  const std::vector<Step> steps{{0, 0.0, 250},  {1, 0.0, 500},   {2, 0.0, 1000}, {3, 0.0, 2000}, {4, 0.0, 4000},
                                {5, 0.0, 5000}, {40, 0.0, 5000}, {0, 1.0, 275},  {0, -1.0, 225}, {9, -1.0, 4500}};
  for (const Step& s : steps) {
    EXPECT_EQ(backoff_step(s.step, s.jitter), milliseconds(s.ms)) << "step " << s.step << " jitter " << s.jitter;
  }
}

std::vector<std::string> folders_for(const std::string& name) {
  std::array<platform::Path, 16> out;
  const std::size_t n = platform::folders_to_watch(name.c_str(), out.data(), out.size());
  std::vector<std::string> got;
  for (std::size_t i = 0; i < n; ++i) got.emplace_back(out[i].data());
  return got;
}

// A by-id link to a relative link in another folder, to a device in a folder not made yet: the
// folder of each name on the way, and for the missing one the nearest folder that is there.
TEST(FoldersToWatch, FollowEachLinkAndClimbToAFolderThatIsThere) {
  const support::Scratch scratch;
  ASSERT_EQ(mkdir((scratch / "by-id").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((scratch / "dev").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../dev/port", (scratch / "by-id/usb-adapter").c_str()), 0);
  ASSERT_EQ(symlink((scratch / "gone/later/tty").c_str(), (scratch / "dev/port").c_str()), 0);
  EXPECT_EQ(folders_for(scratch / "by-id/usb-adapter"),
            (std::vector<std::string>{scratch / "by-id", scratch / "by-id/../dev", scratch.path()}));
  EXPECT_EQ(folders_for(scratch / "missing/name"), std::vector<std::string>{scratch.path()});
  EXPECT_EQ(folders_for("plain-name"), std::vector<std::string>{"."});
}

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

TEST(PortWaiter, WakesForANameMadeAndForItsClockOnly) {
  const support::Scratch scratch;
  const std::string name = scratch / "com1";
  platform::PortWaiter waiter;
  ASSERT_EQ(waiter.start(name.c_str()), 0);
  EXPECT_FALSE(readable(waiter.descriptor(), 100));
  ASSERT_EQ(symlink("/dev/null", name.c_str()), 0);
  ASSERT_TRUE(readable(waiter.descriptor(), 3000));
  EXPECT_EQ(waiter.took(), platform::Woke::try_again);
  EXPECT_FALSE(readable(waiter.descriptor(), 100));  // the change is taken; removed watches say nothing

  waiter.try_soon(true);
  ASSERT_TRUE(readable(waiter.descriptor(), 3000));
  EXPECT_EQ(waiter.took(), platform::Woke::try_again);
  waiter.set_limit(platform::MonotonicClock::now());
  ASSERT_TRUE(readable(waiter.descriptor(), 3000));
  EXPECT_EQ(waiter.took(), platform::Woke::out_of_time);
  waiter.stop();
  EXPECT_FALSE(readable(waiter.descriptor(), 100));
}

}  // namespace
