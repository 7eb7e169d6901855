#include "platform/linux/ports/name_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/ports/link_walk.h"

namespace platform {
namespace {

// What in a folder may make the name lead elsewhere: an entry removed, made or moved (a link made
// again, or renamed over), and the folder itself going. A change of mode or contents is none.
constexpr std::uint32_t way_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The node itself removed or renamed. Its folder is not watched: /dev/pts changes with every
// terminal opened on the machine, and each change would wake the program.
constexpr std::uint32_t node_events = IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

int NameWatch::start(const char* name, int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return errno;
  if (const int err = names_.open(); err != 0) return err;
  name_ = name;
  device_ = info.st_rdev;
  watch_folders();
  return 0;
}

// The watches follow the name's links as they are now.
void NameWatch::watch_folders() {
  names_.begin();
  if (name_ != nullptr) {
    names_.add(name_, node_events);  // followed to the node
    for (LinkWalk walk(name_); walk.at_name(); walk.follow()) {
      if (walk.is_link()) names_.add(walk.folder().data(), way_events);
    }
  }
  names_.end();
}

const char* NameWatch::moved() {
  if (name_ == nullptr) return nullptr;
  if (!names_.take_events(way_events)) return nullptr;
  struct stat info {};
  if (stat(name_, &info) != 0) return "was removed";
  if (!S_ISCHR(info.st_mode) || info.st_rdev != device_) return "now leads to another device";
  watch_folders();
  return nullptr;
}

void NameWatch::stop() {
  name_ = nullptr;
  watch_folders();
  names_.take_events(0);  // the removed watches' IN_IGNORED
}

}  // namespace platform
