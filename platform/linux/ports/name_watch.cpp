#include "platform/linux/ports/name_watch.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// What in a folder may make the name lead elsewhere: an entry removed, made or moved (a link made
// again, or renamed over), and the folder itself going. A change of mode or contents is none.
constexpr std::uint32_t way_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The node itself removed or renamed. Its folder is not watched: /dev/pts changes with every
// terminal opened on the machine, and each change would wake the program.
constexpr std::uint32_t node_events = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr int most_links = 8;

using Path = std::array<char, PATH_MAX>;

void folder_of(const Path& path, Path& folder) {
  folder = path;
  char* slash = std::strrchr(folder.data(), '/');
  if (slash == nullptr) {
    folder[0] = '.';
    folder[1] = '\0';
  } else if (slash == folder.data()) {
    folder[1] = '\0';
  } else {
    *slash = '\0';
  }
}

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
    Path current;                    // not cleared, nor strncpy, which fills the rest: only the name is written
    const std::size_t size = strnlen(name_, current.size() - 1);
    std::memcpy(current.data(), name_, size);
    current[size] = '\0';
    for (int link = 0; link < most_links; ++link) {
      struct stat info {};
      if (lstat(current.data(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
      Path folder{};
      folder_of(current, folder);
      names_.add(folder.data(), way_events);
      Path target{};
      const ssize_t n = readlink(current.data(), target.data(), target.size() - 1);
      if (n <= 0) break;
      target[static_cast<std::size_t>(n)] = '\0';
      if (target[0] == '/') {
        current = target;
      } else if (std::snprintf(current.data(), current.size(), "%s/%s", folder.data(), target.data()) >=
                 static_cast<int>(current.size())) {
        break;
      }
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
