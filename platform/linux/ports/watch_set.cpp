/*
 * Replaces one list of watches with the next: add() gathers the new list's watch numbers in kept_,
 * then end() removes the old numbers missing there and makes kept_ current. A path on both lists
 * is never unwatched in between, so its events aren't lost.
 */
#include "platform/linux/ports/watch_set.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

WatchSet::~WatchSet() {
  if (fd_ >= 0) close(fd_);
}

int WatchSet::open() {
  if (fd_ >= 0) return 0;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return fd_ >= 0 ? 0 : errno;
}

void WatchSet::add(const char* path, std::uint32_t events) {
  const int watch = inotify_add_watch(fd_, path, events);
  if (watch >= 0 && kept_count_ < kept_.size()) kept_[kept_count_++] = watch;
}

std::size_t WatchSet::end() {
  auto* const kept_end = kept_.begin() + static_cast<long>(kept_count_);
  for (std::size_t i = 0; i < count_; ++i) {
    if (std::find(kept_.begin(), kept_end, watches_[i]) == kept_end) inotify_rm_watch(fd_, watches_[i]);
  }
  watches_ = kept_;
  count_ = kept_count_;
  return count_;
}

bool WatchSet::take_events(std::uint32_t mask) {
  bool found = false;
  alignas(inotify_event) std::array<char, 4096> events{};
  for (ssize_t n; (n = read(fd_, events.data(), events.size())) > 0;) {
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
      inotify_event event{};
      std::memcpy(&event, events.data() + at, sizeof event);
      // An overflow means events were dropped, and one of them might have matched.
      if ((event.mask & (mask | IN_Q_OVERFLOW)) != 0) found = true;
      // A name of event.len bytes, padding included, follows each fixed part.
      at += sizeof(inotify_event) + event.len;
    }
  }
  return found;
}

}  // namespace platform
