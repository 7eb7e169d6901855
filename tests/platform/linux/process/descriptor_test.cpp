// The descriptor owner: what it owns is closed exactly once, when the owner goes or is given another,
// and never when it was moved on or released.
#include "platform/linux/process/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int open_null() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(Descriptor, ClosesWhatItOwnsWhenItGoesOrIsGivenAnother) {
  const int first = open_null();
  ASSERT_GE(first, 0);
  int second = -1;
  {
    platform::Descriptor d(first);
    EXPECT_TRUE(d);
    EXPECT_EQ(d.get(), first);
    second = open_null();
    d.reset(second);
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));
  }
  EXPECT_FALSE(is_open(second));
  const platform::Descriptor none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), -1);
}

TEST(Descriptor, AMovedOrReleasedDescriptorStaysOpen) {
  const int fd = open_null();
  ASSERT_GE(fd, 0);
  platform::Descriptor kept;
  {
    platform::Descriptor made(fd);
    kept = std::move(made);
    EXPECT_FALSE(made);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  }
  EXPECT_TRUE(is_open(fd));
  platform::Descriptor moved(std::move(kept));
  EXPECT_EQ(moved.release(), fd);
  EXPECT_FALSE(moved);
  EXPECT_TRUE(is_open(fd));
  close(fd);
}

}  // namespace
