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
    std::snprintf(folder.data(), folder.size(), ".");
  } else if (slash == folder.data()) {
    folder[1] = '\0';
  } else {
    *slash = '\0';
  }
}

}  // namespace

NameWatch::~NameWatch() {
  if (names_ >= 0) close(names_);
}

int NameWatch::start(const char* name, int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return errno;
  if (names_ < 0) {
    names_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (names_ < 0) return errno;
  }
  name_ = name;
  device_ = info.st_rdev;
  watch_folders();
  return 0;
}

// As in the port waiter: a folder watched already keeps its watch; those no longer on the way go,
// each queueing an IN_IGNORED that moved() passes over.
void NameWatch::watch_folders() {
  std::array<int, most_watches> kept{};
  std::size_t kept_count = 0;
  const auto keep = [&](const char* path, std::uint32_t events) {
    const int watch = inotify_add_watch(names_, path, events);
    if (watch >= 0 && kept_count < kept.size()) kept[kept_count++] = watch;
  };
  if (name_ != nullptr) {
    keep(name_, node_events);  // followed to the node
    Path current{};
    std::snprintf(current.data(), current.size(), "%s", name_);
    for (int link = 0; link < most_links; ++link) {
      struct stat info {};
      if (lstat(current.data(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
      Path folder{};
      folder_of(current, folder);
      keep(folder.data(), way_events);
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
  auto* const kept_end = kept.begin() + static_cast<long>(kept_count);
  for (std::size_t i = 0; i < watch_count_; ++i) {
    if (std::find(kept.begin(), kept_end, watches_[i]) == kept_end) inotify_rm_watch(names_, watches_[i]);
  }
  watches_ = kept;
  watch_count_ = kept_count;
}

const char* NameWatch::moved() {
  if (name_ == nullptr) return nullptr;
  bool changed = false;
  alignas(inotify_event) std::array<char, 4096> events{};
  for (ssize_t n; (n = read(names_, events.data(), events.size())) > 0;) {
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
      inotify_event event{};
      std::memcpy(&event, events.data() + at, sizeof event);
      if ((event.mask & (way_events | IN_Q_OVERFLOW)) != 0) changed = true;
      at += sizeof(inotify_event) + event.len;
    }
  }
  if (!changed) return nullptr;
  struct stat info {};
  if (stat(name_, &info) != 0) return "was removed";
  if (!S_ISCHR(info.st_mode) || info.st_rdev != device_) return "now leads to another device";
  watch_folders();
  return nullptr;
}

void NameWatch::stop() {
  name_ = nullptr;
  watch_folders();
  alignas(inotify_event) std::array<char, 4096> ignored{};  // the removed watches' IN_IGNORED
  while (read(names_, ignored.data(), ignored.size()) > 0) {
  }
}

}  // namespace platform
