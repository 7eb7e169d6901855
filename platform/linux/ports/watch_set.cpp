/*
 * Keeps inotify watches in step with a changing list of paths: a round of begin(), add() and end()
 * gathers the new watch numbers beside the old ones, then drops the difference.
 */
#include "platform/linux/ports/watch_set.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/ports/inotify_events.h"

namespace platform {

int WatchSet::open() {
  if (fd_) return 0;
  fd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  return fd_ ? 0 : errno;
}

void WatchSet::add(const char* path, std::uint32_t events) {
  const int watch = inotify_add_watch(fd_.get(), path, events);
  if (watch >= 0 && kept_count_ < kept_.size()) kept_[kept_count_++] = watch;
}

std::size_t WatchSet::end() {
  auto* const kept_end = kept_.begin() + static_cast<long>(kept_count_);
  for (std::size_t i = 0; i < count_; ++i) {
    // With 1, 2, 3 watched and 2, 4 kept, 1 and 3 go, while 2 stays watched throughout.
    if (std::find(kept_.begin(), kept_end, watches_[i]) == kept_end) inotify_rm_watch(fd_.get(), watches_[i]);
  }
  watches_ = kept_;
  count_ = kept_count_;
  return count_;
}

bool WatchSet::take_events(std::uint32_t mask) {
  bool found = false;
  static_cast<void>(read_inotify_events(fd_.get(), [&](const inotify_event& event) {
    // An overflow means events were lost, and one of them may have been in mask.
    if ((event.mask & (mask | IN_Q_OVERFLOW)) != 0) found = true;
  }));  // a read that fails leaves the rest to the next wake
  return found;
}

}  // namespace platform
