// The walk along a name's chain of links, and what it gives the watches: whole paths, however long,
// up to a path's limit; a chain that can't be followed in whole paths is said to be, not cut.
#include "platform/linux/ports/link_walk.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/ports/port_waiter.h"
#include "tests/support/scratch.h"

namespace {

using platform::LinkWalk;

TEST(ToFolder, TakesTheFolderPartInPlace) {
  const std::vector<std::pair<std::string, std::string>> cases{{"/a/b", "/a"},   {"/a", "/"}, {"b", "."},
                                                               {"a/b/c", "a/b"}, {"/", "/"},  {"./b", "."}};
  for (const auto& [path, folder] : cases) {
    platform::Path p{};
    ASSERT_TRUE(platform::set_path(p, path));
    platform::to_folder(p);
    EXPECT_STREQ(p.data(), folder.c_str()) << path;
  }
}

TEST(SetPath, HoldsUpToALessThanPathMaxAndRefusesMore) {
  platform::Path p{};
  const std::string longest(PATH_MAX - 1, 'a');
  EXPECT_TRUE(platform::set_path(p, longest));
  EXPECT_EQ(std::string(p.data()), longest);
  EXPECT_FALSE(platform::set_path(p, longest + "a"));
  EXPECT_STREQ(p.data(), "");
}

struct Step {
  std::string path;
  std::string folder;
  bool link;
};

std::vector<Step> walk(const std::string& name) {
  std::vector<Step> steps;
  for (LinkWalk w(name.c_str()); w.at_name(); w.follow()) {
    Step step;
    step.path = w.path().data();
    step.folder = w.folder().data();
    step.link = w.is_link();
    steps.push_back(step);
  }
  return steps;
}

// An absolute link to a relative one in another folder, to a name that is not there.
TEST(LinkWalk, FollowsEachLinkFromTheFolderOfTheLinkThatHoldsIt) {
  const support::Scratch scratch;
  ASSERT_EQ(mkdir((scratch / "by-id").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((scratch / "dev").c_str(), 0755), 0);
  ASSERT_EQ(symlink((scratch / "dev/port").c_str(), (scratch / "by-id/adapter").c_str()), 0);
  ASSERT_EQ(symlink("../later/tty", (scratch / "dev/port").c_str()), 0);
  const std::vector<Step> steps = walk(scratch / "by-id/adapter");
  ASSERT_EQ(steps.size(), 3U);
  EXPECT_EQ(steps[0].path, scratch / "by-id/adapter");
  EXPECT_EQ(steps[0].folder, scratch / "by-id");
  EXPECT_TRUE(steps[0].link);
  EXPECT_EQ(steps[1].path, scratch / "dev/port");
  EXPECT_TRUE(steps[1].link);
  EXPECT_EQ(steps[2].path, scratch / "dev/../later/tty");
  EXPECT_EQ(steps[2].folder, scratch / "dev/../later");
  EXPECT_FALSE(steps[2].link);
  EXPECT_TRUE(platform::fits_in_paths((scratch / "by-id/adapter").c_str()));
}

// A loop of links is followed most_links times and no further, and is no fault of length.
TEST(LinkWalk, StopsAfterItsBoundOfLinks) {
  const support::Scratch scratch;
  ASSERT_EQ(symlink("b", (scratch / "a").c_str()), 0);
  ASSERT_EQ(symlink("a", (scratch / "b").c_str()), 0);
  EXPECT_EQ(walk(scratch / "a").size(), static_cast<std::size_t>(platform::most_links) + 1);
  LinkWalk w((scratch / "a").c_str());
  while (w.at_name()) w.follow();
  EXPECT_FALSE(w.too_long());
}

// A folder chain of some 700 bytes (past the 511 of a message's text).
std::string deep_folder(const support::Scratch& scratch) {
  std::string folder = scratch.path();
  for (int i = 0; i < 7; ++i) {
    folder += "/" + std::string(100, static_cast<char>('a' + i));
    if (mkdir(folder.c_str(), 0755) != 0) ADD_FAILURE() << "mkdir " << folder;
  }
  return folder;
}

TEST(LinkWalk, GivesLongPathsWholeAndSaysWhenOneIsTooLong) {
  const support::Scratch scratch;
  const std::string deep = deep_folder(scratch);
  ASSERT_EQ(symlink("../tty", (deep + "/port").c_str()), 0);
  const std::vector<Step> steps = walk(deep + "/port");
  ASSERT_EQ(steps.size(), 2U);
  EXPECT_EQ(steps[0].folder, deep);
  EXPECT_EQ(steps[1].path, deep + "/../tty");
  EXPECT_TRUE(platform::fits_in_paths((deep + "/port").c_str()));

  // A relative target that is itself short enough, but too long once put after its folder.
  const std::string target = std::string(PATH_MAX - 20, 'x');
  ASSERT_EQ(symlink(target.c_str(), (deep + "/far").c_str()), 0);
  LinkWalk w((deep + "/far").c_str());
  while (w.at_name()) w.follow();
  EXPECT_TRUE(w.too_long());
  EXPECT_FALSE(platform::fits_in_paths((deep + "/far").c_str()));
  EXPECT_FALSE(platform::fits_in_paths(std::string(PATH_MAX, 'n').c_str()));
  EXPECT_TRUE(walk(std::string(PATH_MAX, 'n')).empty());
}

// The waiter watches the long folder itself, so the name made there wakes it.
TEST(LinkWalk, ANameInALongFolderWakesTheWaiter) {
  const support::Scratch scratch;
  const std::string deep = deep_folder(scratch);
  const std::string name = deep + "/com1";
  std::array<platform::Path, 16> out{};
  ASSERT_EQ(platform::folders_to_watch(name.c_str(), out.data(), out.size()), 1U);
  EXPECT_EQ(std::string(out[0].data()), deep);

  platform::PortWaiter waiter;
  ASSERT_EQ(waiter.start(name.c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", name.c_str()), 0);
  pollfd p{waiter.descriptor(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10'000), 1);
  EXPECT_EQ(waiter.took(), platform::Woke::try_again);
}

}  // namespace
