// The watch on an open port's name: it wakes for a change anywhere on the name's way to the
// device, and says whether the name still leads there.
#include "platform/linux/ports/name_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/scratch.h"

namespace {

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

// An open port's name through two links: a change on the way wakes the watch; the name made again
// to the same device is none, the inner link pointed at another device or the name removed is.
TEST(NameWatch, TellsWhenTheNameNoLongerLeadsToTheDevice) {
  const support::Scratch scratch;
  ASSERT_EQ(mkdir((scratch / "by-id").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((scratch / "dev").c_str(), 0755), 0);
  const std::string name = scratch / "by-id/usb-adapter";
  const std::string inner = scratch / "dev/port";
  ASSERT_EQ(symlink("/dev/null", inner.c_str()), 0);
  ASSERT_EQ(symlink("../dev/port", name.c_str()), 0);
  const int device = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(device, 0);
  platform::NameWatch watch;
  EXPECT_EQ(watch.descriptor(), -1);
  ASSERT_EQ(watch.start(name.c_str(), device), 0);
  EXPECT_FALSE(readable(watch.descriptor(), 100));

  const std::string fresh = scratch / "by-id/fresh";
  ASSERT_EQ(symlink("../dev/port", fresh.c_str()), 0);
  ASSERT_EQ(rename(fresh.c_str(), name.c_str()), 0);
  ASSERT_TRUE(readable(watch.descriptor(), 3000));
  EXPECT_EQ(watch.moved(), nullptr);
  EXPECT_FALSE(readable(watch.descriptor(), 100));

  ASSERT_EQ(unlink(inner.c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", inner.c_str()), 0);
  ASSERT_TRUE(readable(watch.descriptor(), 3000));
  EXPECT_STREQ(watch.moved(), "now leads to another device");

  ASSERT_EQ(watch.start(name.c_str(), device), 0);  // as when the port is back
  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_TRUE(readable(watch.descriptor(), 3000));
  EXPECT_STREQ(watch.moved(), "was removed");
  watch.stop();
  EXPECT_EQ(watch.descriptor(), -1);
  close(device);
}

}  // namespace
